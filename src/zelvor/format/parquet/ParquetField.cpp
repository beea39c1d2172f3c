/*
 * Builds and describes ParquetField values. The factory functions keep children in step with the
 * type: scalar fields get none, a list gets exactly one element field, and a struct gets at least
 * one member. typeString recurses through the children to spell out the nested type.
 * parquetTypeName supplies the leaf names, and toString puts the field name in front, which is how
 * struct members appear as "name: type".
 */
#include <zelvor/format/parquet/ParquetField.h>

#include <zelvor/base/Exception.h>

namespace Zelvor
{
  const char* parquetTypeName(ParquetType type)
  {
    switch (type)
    {
      case ParquetType::Bool: return "bool";
      case ParquetType::Int32: return "int32";
      case ParquetType::Int64: return "int64";
      case ParquetType::Float: return "float";
      case ParquetType::Double: return "double";
      case ParquetType::String: return "string";
      case ParquetType::List: return "list";
      case ParquetType::Struct: return "struct";
    }
    // Reached only for a value outside the enumerators, since the switch returns for each of them.
    return "unknown";
  }

  ParquetField ParquetField::scalar(std::string name, ParquetType type, bool nullable)
  {
    // List and struct fields are refused here because their element or member types live in
    // children, which list() and structure() supply.
    if (type == ParquetType::List || type == ParquetType::Struct)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "field '" + name + "': list and struct fields need their children");
    }
    return ParquetField{std::move(name), type, nullable, {}};
  }

  ParquetField ParquetField::list(std::string name, ParquetField element, bool nullable)
  {
    // The element becomes the only child, which is the shape element() checks for.
    return ParquetField{std::move(name), ParquetType::List, nullable, {std::move(element)}};
  }

  ParquetField ParquetField::list(std::string name, ParquetType element_type, bool nullable, bool element_nullable)
  {
    // The element field is always named "element", so list("charges", ParquetType::Int64) gets a
    // single child scalar "element" of type int64 with nullability element_nullable.
    return list(std::move(name), scalar("element", element_type, element_nullable), nullable);
  }

  ParquetField ParquetField::structure(std::string name, std::vector<ParquetField> members, bool nullable)
  {
    if (members.empty())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "struct field '" + name + "' needs at least one member");
    }
    return ParquetField{std::move(name), ParquetType::Struct, nullable, std::move(members)};
  }

  const ParquetField& ParquetField::element() const
  {
    // This also catches a List field assembled by hand with zero or several children, because the
    // struct's members are public.
    if (type != ParquetType::List || children.size() != 1)
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "field '" + name + "' is not a list");
    }
    return children.front();
  }

  std::string ParquetField::typeString() const
  {
    std::string text;
    // Lists print only the element's type, as in "list<int32>", while struct members print name
    // and type, as in "struct<mz: double, charge: int32 not null>".
    if (type == ParquetType::List)
    {
      text = "list<" + element().typeString() + ">";
    }
    else if (type == ParquetType::Struct)
    {
      text = "struct<";
      for (std::size_t i = 0; i < children.size(); ++i)
      {
        if (i > 0) text += ", ";
        text += children[i].toString();
      }
      text += ">";
    }
    else
    {
      text = parquetTypeName(type);
    }
    // The suffix follows the whole nested text, so a non-nullable list of nullable ints reads
    // "list<int32> not null".
    if (!nullable) text += " not null";
    return text;
  }

  std::string ParquetField::toString() const { return name + ": " + typeString(); }
} // namespace Zelvor
