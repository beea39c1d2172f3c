// The framework's exceptions for options asked for wrongly or left out by the user.
#pragma once

#include <zelvor/base/Exception.h>

#include <string>

namespace Zelvor::Exception
{
  // A required option that was not given or is empty (exit code 7).
  class RequiredParameterNotGiven : public BaseException
  {
  public:
    RequiredParameterNotGiven(const char* file, int line, const char* function, const std::string& message);
    RequiredParameterNotGiven(const RequiredParameterNotGiven&) = default;
    RequiredParameterNotGiven& operator=(const RequiredParameterNotGiven&) = default;
    ~RequiredParameterNotGiven() noexcept override;
  };

  // A request for an option that was never registered (exit code 12).
  class UnregisteredParameter : public BaseException
  {
  public:
    UnregisteredParameter(const char* file, int line, const char* function, const std::string& message);
    UnregisteredParameter(const UnregisteredParameter&) = default;
    UnregisteredParameter& operator=(const UnregisteredParameter&) = default;
    ~UnregisteredParameter() noexcept override;
  };

  // A request for an option of another kind, or a registration error of that sort (exit code 12).
  class WrongParameterType : public BaseException
  {
  public:
    WrongParameterType(const char* file, int line, const char* function, const std::string& message);
    WrongParameterType(const WrongParameterType&) = default;
    WrongParameterType& operator=(const WrongParameterType&) = default;
    ~WrongParameterType() noexcept override;
  };
} // namespace Zelvor::Exception
