// The core library's exception family. Every failure carries the source file,
// line and function where it was raised, a class name and a message.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

#define ZELVOR_PRETTY_FUNCTION __PRETTY_FUNCTION__

namespace Zelvor::Exception
{
  class BaseException : public std::exception
  {
  public:
    BaseException();
    BaseException(const char* file, int line, const char* function);
    BaseException(const char* file, int line, const char* function, const std::string& name, const std::string& message);
    BaseException(const BaseException&) = default;
    BaseException& operator=(const BaseException&) = default;
    ~BaseException() noexcept override = default;

    // The message, or "Unknown exception" when there is none.
    const char* what() const noexcept override;
    const char* getName() const noexcept { return name_.c_str(); }
    const char* getFile() const noexcept { return file_.c_str(); }
    const char* getFunction() const noexcept { return function_.c_str(); }
    int getLine() const noexcept { return line_; }
    const std::string& getMessage() const noexcept { return message_; }
    void setMessage(const std::string& message);

  protected:
    std::string file_;
    int line_ = -1;
    std::string function_;
    std::string name_ = "Exception";
    std::string message_;
  };

  // Declares a subclass whose constructor takes (file, line, function, message).
#define ZELVOR_DECLARE_MESSAGE_EXCEPTION(Class)                                                       \
  class Class : public BaseException                                                                  \
  {                                                                                                   \
  public:                                                                                             \
    Class(const char* file, int line, const char* function, const std::string& message);             \
  };

  // Declares a file exception: (file, line, function, file name[, message]); the message names the file.
#define ZELVOR_DECLARE_FILE_EXCEPTION(Class)                                                          \
  class Class : public BaseException                                                                  \
  {                                                                                                   \
  public:                                                                                             \
    Class(const char* file, int line, const char* function, const std::string& filename,              \
          const std::string& message = "");                                                           \
    const std::string& getFilename() const noexcept { return filename_; }                             \
                                                                                                      \
  private:                                                                                            \
    std::string filename_;                                                                            \
  };

  ZELVOR_DECLARE_MESSAGE_EXCEPTION(InvalidParameter)
  ZELVOR_DECLARE_MESSAGE_EXCEPTION(IllegalArgument)
  ZELVOR_DECLARE_MESSAGE_EXCEPTION(Precondition)
  ZELVOR_DECLARE_MESSAGE_EXCEPTION(Postcondition)
  ZELVOR_DECLARE_MESSAGE_EXCEPTION(MissingInformation)
  ZELVOR_DECLARE_MESSAGE_EXCEPTION(ConversionError)
  ZELVOR_DECLARE_MESSAGE_EXCEPTION(NotImplemented)
  ZELVOR_DECLARE_MESSAGE_EXCEPTION(OutOfRange)
  ZELVOR_DECLARE_MESSAGE_EXCEPTION(InvalidSize)
  ZELVOR_DECLARE_MESSAGE_EXCEPTION(InternalToolError)
  // Input that is sound but that this run cannot use (a format or variant not supported, files
  // that do not belong together, data that lack what the settings need).
  ZELVOR_DECLARE_MESSAGE_EXCEPTION(IncompatibleInput)
  // A run that found nothing to report with the given input and settings.
  ZELVOR_DECLARE_MESSAGE_EXCEPTION(NoResult)

  ZELVOR_DECLARE_FILE_EXCEPTION(FileNotFound)
  ZELVOR_DECLARE_FILE_EXCEPTION(FileNotReadable)
  ZELVOR_DECLARE_FILE_EXCEPTION(FileEmpty)
  ZELVOR_DECLARE_FILE_EXCEPTION(FileNotWritable)
  ZELVOR_DECLARE_FILE_EXCEPTION(UnableToCreateFile)
  ZELVOR_DECLARE_FILE_EXCEPTION(IOException)
  ZELVOR_DECLARE_FILE_EXCEPTION(ExternalExecutableNotFound)

#undef ZELVOR_DECLARE_MESSAGE_EXCEPTION
#undef ZELVOR_DECLARE_FILE_EXCEPTION

  // A value that is not acceptable; the value is kept beside the message.
  class InvalidValue : public BaseException
  {
  public:
    InvalidValue(const char* file, int line, const char* function, const std::string& message, const std::string& value);
    const std::string& getValue() const noexcept { return value_; }

  private:
    std::string value_;
  };

  // A key, name or element that was looked up and is missing.
  class ElementNotFound : public BaseException
  {
  public:
    ElementNotFound(const char* file, int line, const char* function, const std::string& element);
    const std::string& getElement() const noexcept { return element_; }

  private:
    std::string element_;
  };

  // Malformed input. The message reads "<expression>: <message>" when an expression
  // (usually the file name and position) is given.
  class ParseError : public BaseException
  {
  public:
    ParseError(const char* file, int line, const char* function, const std::string& expression, const std::string& message);
    const std::string& getExpression() const noexcept { return expression_; }

  private:
    std::string expression_;
  };

  // Process-wide record of the most recent exception, for crash reports.
  class GlobalExceptionHandler
  {
  public:
    static GlobalExceptionHandler& getInstance();
    void set(const std::string& file, int line, const std::string& function, const std::string& name, const std::string& message);
    void setMessage(const std::string& message);
    std::string getMessage() const;
    std::string getName() const;
    std::string getFile() const;
    std::string getFunction() const;
    int getLine() const;

  private:
    GlobalExceptionHandler() = default;
  };
} // namespace Zelvor::Exception
