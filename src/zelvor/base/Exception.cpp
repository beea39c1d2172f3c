/*
 * Defines the exception classes and a process-wide record of the most recently raised exception.
 * Each BaseException constructor that takes a source location writes the location, name and
 * message into a single mutex-guarded LastException, and setMessage rewrites the message there
 * too. GlobalExceptionHandler reads the fields back one at a time, each under the lock. Two macros
 * generate the subclass constructors: they store the class name as a string and, for file errors,
 * put the file name before the message.
 */
#include <zelvor/base/Exception.h>

#include <mutex>

namespace Zelvor::Exception
{
  namespace
  {
    // The mutex serializes writers and readers, but a caller that reads several getters in a row
    // may get fields from different exceptions.
    struct LastException
    {
      std::mutex mutex;
      std::string file;
      int line = -1;
      std::string function;
      std::string name;
      std::string message;
    };

    LastException& lastException()
    {
      // A function-local static is created on first use, so an exception thrown during another
      // object's static initialization still finds it ready.
      static LastException instance;
      return instance;
    }
  } // namespace

  // Neither this constructor nor the defaulted copy constructor writes to the global record.
  BaseException::BaseException() = default;

  // Null file or function pointers become empty strings.
  BaseException::BaseException(const char* file, int line, const char* function) :
    file_(file ? file : ""), line_(line), function_(function ? function : "")
  {
    // Here name_ is still "Exception" and message_ is empty, and these are the values recorded.
    GlobalExceptionHandler::getInstance().set(file_, line_, function_, name_, message_);
  }

  BaseException::BaseException(const char* file, int line, const char* function, const std::string& name,
                               const std::string& message) :
    file_(file ? file : ""), line_(line), function_(function ? function : ""), name_(name), message_(message)
  {
    GlobalExceptionHandler::getInstance().set(file_, line_, function_, name_, message_);
  }

  const char* BaseException::what() const noexcept
  {
    return message_.empty() ? "Unknown exception" : message_.c_str();
  }

  void BaseException::setMessage(const std::string& message)
  {
    message_ = message;
    // The global message is replaced even if another exception has been recorded since this one.
    GlobalExceptionHandler::getInstance().setMessage(message_);
  }

// #Class turns the class name into the string stored as name_, e.g. "OutOfRange".
#define ZELVOR_DEFINE_MESSAGE_EXCEPTION(Class)                                                      \
  Class::Class(const char* file, int line, const char* function, const std::string& message) :      \
    BaseException(file, line, function, #Class, message)                                            \
  {                                                                                                 \
  }

// With file name "data.csv" and message "no such file" the text reads "data.csv: no such file"; an
// empty message leaves only the file name.
#define ZELVOR_DEFINE_FILE_EXCEPTION(Class)                                                         \
  Class::Class(const char* file, int line, const char* function, const std::string& filename,      \
               const std::string& message) :                                                        \
    BaseException(file, line, function, #Class, message.empty() ? filename : filename + ": " + message), \
    filename_(filename)                                                                             \
  {                                                                                                 \
  }

  ZELVOR_DEFINE_MESSAGE_EXCEPTION(InvalidParameter)
  ZELVOR_DEFINE_MESSAGE_EXCEPTION(IllegalArgument)
  ZELVOR_DEFINE_MESSAGE_EXCEPTION(Precondition)
  ZELVOR_DEFINE_MESSAGE_EXCEPTION(Postcondition)
  ZELVOR_DEFINE_MESSAGE_EXCEPTION(MissingInformation)
  ZELVOR_DEFINE_MESSAGE_EXCEPTION(ConversionError)
  ZELVOR_DEFINE_MESSAGE_EXCEPTION(NotImplemented)
  ZELVOR_DEFINE_MESSAGE_EXCEPTION(OutOfRange)
  ZELVOR_DEFINE_MESSAGE_EXCEPTION(InvalidSize)
  ZELVOR_DEFINE_MESSAGE_EXCEPTION(InternalToolError)
  ZELVOR_DEFINE_MESSAGE_EXCEPTION(IncompatibleInput)
  ZELVOR_DEFINE_MESSAGE_EXCEPTION(NoResult)

  ZELVOR_DEFINE_FILE_EXCEPTION(FileNotFound)
  ZELVOR_DEFINE_FILE_EXCEPTION(FileNotReadable)
  ZELVOR_DEFINE_FILE_EXCEPTION(FileEmpty)
  ZELVOR_DEFINE_FILE_EXCEPTION(FileNotWritable)
  ZELVOR_DEFINE_FILE_EXCEPTION(UnableToCreateFile)
  ZELVOR_DEFINE_FILE_EXCEPTION(IOException)
  ZELVOR_DEFINE_FILE_EXCEPTION(ExternalExecutableNotFound)

  InvalidValue::InvalidValue(const char* file, int line, const char* function, const std::string& message,
                             const std::string& value) :
    BaseException(file, line, function, "InvalidValue", message), value_(value)
  {
  }

  ElementNotFound::ElementNotFound(const char* file, int line, const char* function, const std::string& element) :
    BaseException(file, line, function, "ElementNotFound", "the element '" + element + "' could not be found"),
    element_(element)
  {
  }

  // An empty expression leaves the message unchanged; otherwise the expression is placed before
  // it.
  ParseError::ParseError(const char* file, int line, const char* function, const std::string& expression,
                         const std::string& message) :
    BaseException(file, line, function, "ParseError", expression.empty() ? message : expression + ": " + message),
    expression_(expression)
  {
  }

  GlobalExceptionHandler& GlobalExceptionHandler::getInstance()
  {
    // The handler itself holds no state; all data live in lastException().
    static GlobalExceptionHandler instance;
    return instance;
  }

  void GlobalExceptionHandler::set(const std::string& file, int line, const std::string& function,
                                   const std::string& name, const std::string& message)
  {
    auto& last = lastException();
    std::lock_guard lock(last.mutex);
    last.file = file;
    last.line = line;
    last.function = function;
    last.name = name;
    last.message = message;
  }

  void GlobalExceptionHandler::setMessage(const std::string& message)
  {
    auto& last = lastException();
    std::lock_guard lock(last.mutex);
    last.message = message;
  }

// Each getter copies its field while holding the lock and returns it by value, so later exceptions
// do not change the caller's copy.
#define ZELVOR_LAST_EXCEPTION_GETTER(Type, Getter, field)                                           \
  Type GlobalExceptionHandler::Getter() const                                                      \
  {                                                                                                 \
    auto& last = lastException();                                                                   \
    std::lock_guard lock(last.mutex);                                                               \
    return last.field;                                                                              \
  }

  ZELVOR_LAST_EXCEPTION_GETTER(std::string, getMessage, message)
  ZELVOR_LAST_EXCEPTION_GETTER(std::string, getName, name)
  ZELVOR_LAST_EXCEPTION_GETTER(std::string, getFile, file)
  ZELVOR_LAST_EXCEPTION_GETTER(std::string, getFunction, function)
  ZELVOR_LAST_EXCEPTION_GETTER(int, getLine, line)
} // namespace Zelvor::Exception
