// Base of the algorithm classes that take their settings as a Param: the class fills
// defaults_ in its constructor and calls defaultsToParam_(); users change settings with
// setParameters, which checks them against the defaults, and updateMembers_ lets the
// class copy the values into its members.
#pragma once

#include <zelvor/base/Param.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class DefaultParamHandler
  {
  public:
    explicit DefaultParamHandler(const std::string& name);
    DefaultParamHandler(const DefaultParamHandler&) = default;
    DefaultParamHandler(DefaultParamHandler&&) = default;
    DefaultParamHandler& operator=(const DefaultParamHandler&) = default;
    DefaultParamHandler& operator=(DefaultParamHandler&&) = default;
    virtual ~DefaultParamHandler();

    bool operator==(const DefaultParamHandler& other) const;

    // The defaults with the given values: every key of param that the defaults hold takes
    // its value (compatible kinds converted as by Param::update); keys below a registered
    // subsection are taken as given. Then updateMembers_() runs.
    // Throws Exception::InvalidParameter (naming the handler and the key) for a value of an
    // incompatible kind or outside the bounds or valid strings of its default; unknown keys
    // are skipped with a warning line on the warning stream.
    void setParameters(const Param& param);
    const Param& getParameters() const { return param_; }
    const Param& getDefaults() const { return defaults_; }

    const std::string& getName() const { return error_name_; }
    void setName(const std::string& name) { error_name_ = name; }

    // Sections whose keys are passed through unchecked (settings of nested algorithms
    // that are not part of the defaults).
    const std::vector<std::string>& getSubsections() const { return subsections_; }

  protected:
    // Called after the parameters changed; copy values into members here.
    virtual void updateMembers_();
    // param_ = defaults_, then updateMembers_().
    void defaultsToParam_();

    Param param_;
    Param defaults_;
    std::vector<std::string> subsections_;
    std::string error_name_;
    // When false, setParameters takes the given tree as it is (no checks, unknown keys kept).
    bool check_defaults_ = true;
  };
} // namespace Zelvor
