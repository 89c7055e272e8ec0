// Values of table fields at gltool's boundary, for both engines: a value read
// from a record file or a --set option becomes the variant a field takes, and
// a field's value becomes the JSON value the record files print.
//
// Outside the tables text is UTF-8. Single-byte text and memo fields hold
// Windows-1252, WIDESTRING fields UTF-16; BLOB and bytes fields are written
// as lower-case hexadecimal digits (either case is read); date and time
// values as the cursor shows them ("2023-12-01 10:30:00"); booleans as true
// and false.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "dataset/field.h"

namespace gl::tool {

// The value for `field` from `v` (null, boolean, number or text); false with
// the reason in `error` when it does not fit the field. Text is checked
// against the field's length; integers against the field's range.
bool ValueForField(const TField& field, const nlohmann::ordered_json& v, TVariant& out, std::string& error);

// The value of a field of the current record for the record files.
nlohmann::ordered_json JsonOfField(const TField& field);

}  // namespace gl::tool
