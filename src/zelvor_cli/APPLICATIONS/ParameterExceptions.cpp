/*
 * Defines the three parameter exceptions with one macro. Each constructor passes its own class
 * name, as a string, to BaseException as the exception's name, and each destructor is defaulted
 * out of line.
 */
#include <zelvor_cli/APPLICATIONS/ParameterExceptions.h>

// The base constructor also records the message with the process-wide GlobalExceptionHandler.
namespace Zelvor::Exception
{
// #Class turns the class name into text, so WrongParameterType reports the name
// "WrongParameterType".
#define ZELVOR_DEFINE_PARAMETER_EXCEPTION(Class)                                                    \
  Class::Class(const char* file, int line, const char* function, const std::string& message) :      \
    BaseException(file, line, function, #Class, message)                                            \
  {                                                                                                 \
  }                                                                                                 \
  Class::~Class() noexcept = default;

  ZELVOR_DEFINE_PARAMETER_EXCEPTION(RequiredParameterNotGiven)
  ZELVOR_DEFINE_PARAMETER_EXCEPTION(UnregisteredParameter)
  ZELVOR_DEFINE_PARAMETER_EXCEPTION(WrongParameterType)

#undef ZELVOR_DEFINE_PARAMETER_EXCEPTION
} // namespace Zelvor::Exception
