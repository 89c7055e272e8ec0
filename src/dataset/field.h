// TField: one column of an open cursor. The value lives in the engine's
// record buffer; the field reads and writes it through its dataset as a
// TVariant of the field's canonical kind and does the conversions of the
// accessors here, once for both engines:
//   ftString, ftMemo, ftFmtMemo          String (Windows-1252)
//   ftWideString                         WideString
//   ftSmallint, ftInteger, ftWord, ftAutoInc  Integer
//   ftLargeint                           Int64
//   ftFloat, ftCurrency, ftBCD           Float
//   ftDate, ftTime, ftDateTime           DateTime
//   ftBoolean                            Boolean
//   ftBytes, ftVarBytes, ftBlob, ftGraphic   Bytes
// A null value is a Null variant.
#pragma once

#include <cstdint>
#include <string>

#include "dataset/field_types.h"
#include "dataset/variant.h"

namespace gl {

class TDataSet;

struct TFieldDef {
  std::string name;
  TFieldType type = TFieldType::ftUnknown;
  int size = 0;  // characters for ftString, bytes for ftBytes, 0 otherwise
  bool required = false;
  bool readOnly = false;
  std::string defaultExpression;  // the table's default text, "" for none
  TVariant minValue, maxValue;    // limits of numeric fields, null for none
};

class TField {
 public:
  TField(TDataSet& dataset, const TFieldDef& def, int fieldNo);

  TDataSet& DataSet() const { return dataset_; }
  const std::string& FieldName() const { return def_.name; }
  TFieldType DataType() const { return def_.type; }
  int Size() const { return def_.size; }
  int FieldNo() const { return fieldNo_; }  // 1-based column number
  bool Required() const { return def_.required; }
  bool ReadOnly() const { return def_.readOnly; }
  void SetReadOnly(bool v) { def_.readOnly = v; }
  const std::string& DefaultExpression() const { return def_.defaultExpression; }
  const TVariant& MinValue() const { return def_.minValue; }
  const TVariant& MaxValue() const { return def_.maxValue; }
  const TFieldDef& Def() const { return def_; }

  bool IsNull() const;
  TVariant Value() const;  // the canonical variant, Null when null
  void SetValue(const TVariant& v);
  void Clear();

  std::string AsString() const;
  void SetAsString(const std::string& text);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t v);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t v);
  double AsFloat() const;
  void SetAsFloat(double v);
  double AsDateTime() const;
  void SetAsDateTime(double v);
  bool AsBoolean() const;
  void SetAsBoolean(bool v);

 private:
  [[noreturn]] void AccessError(const char* typeName) const;
  void CheckRange(double v, const std::string& text) const;
  void Store(TVariant v);

  TDataSet& dataset_;
  TFieldDef def_;
  int fieldNo_;
};

}  // namespace gl
