/*
 * Checks and applies a handler's settings. setParameters builds a complete new tree from defaults_
 * and the given values, and only after the loop finishes does it replace param_ and call
 * updateMembers_. A thrown InvalidParameter therefore leaves the previous settings and members as
 * they were. With check_defaults_ off, defaults_ is merged into the given tree, which is then
 * taken without checks.
 */
#include <zelvor/base/DefaultParamHandler.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/StringUtils.h>


namespace Zelvor
{
  DefaultParamHandler::DefaultParamHandler(const std::string& name) : error_name_(name) {}

  DefaultParamHandler::~DefaultParamHandler() = default;

  bool DefaultParamHandler::operator==(const DefaultParamHandler& other) const
  {
    // The name and the check flag take part in the comparison, so handlers with equal trees but
    // different names are not equal.
    return param_ == other.param_ && defaults_ == other.defaults_ && subsections_ == other.subsections_ &&
           error_name_ == other.error_name_ && check_defaults_ == other.check_defaults_;
  }

  void DefaultParamHandler::setParameters(const Param& param)
  {
    if (!check_defaults_)
    {
      Param result = param;
      result.merge(defaults_);
      param_ = std::move(result);
      updateMembers_();
      return;
    }

    Param result = defaults_;
    for (auto it = param.begin(); it != param.end(); ++it)
    {
      const std::string key = it.getName();
      if (result.exists(key))
      {
        // The value goes through a one-entry tree so that update converts it for this key alone; a
        // false result means the kinds do not fit.
        Param single;
        single.setEntry(key, *it);
        if (!result.update(single, Param::UpdateOptions{}))
        {
          throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "Invalid value '" + StringUtils::shownText(it->value.toString(true)) + "' for parameter '" + key +
                                              "' of '" + error_name_ + "': a " + valueTypeName(it->value.valueType()) +
                                              " value does not fit a " +
                                              valueTypeName(result.getValue(key).valueType()) + " parameter.");
        }
        Param::ParamEntry probe = result.getEntry(key);
        // The copied entry gets the full key as its name before isValid builds its message.
        probe.name = key;
        std::string message;
        if (!probe.isValid(message))
        {
          throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, message + " (" + error_name_ + ")");
        }
        continue;
      }
      bool in_subsection = false;
      for (const auto& section : subsections_)
      {
        // The test includes the colon: under section "algo", the key "algo:tol" passes and
        // "algorithm:tol" does not.
        if (StringUtils::startsWith(key, section + ":"))
        {
          in_subsection = true;
          break;
        }
      }
      if (in_subsection)
      {
        result.setEntry(key, *it);
      }
      else
      {
        getThreadLocalLogWarn() << "Warning: Unknown parameter '" << key << "' given to '" << error_name_
                                << "'; it is ignored." << std::endl;
      }
    }
    param_ = std::move(result);
    updateMembers_();
  }

  // Subclasses override this; the base class has no members to fill.
  void DefaultParamHandler::updateMembers_() {}

  void DefaultParamHandler::defaultsToParam_()
  {
    param_ = defaults_;
    updateMembers_();
  }
} // namespace Zelvor
