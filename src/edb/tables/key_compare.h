// The one key comparison every ordering, search and match of the table engine
// uses. Compare(a, b) is negative when record a sorts before record b under
// the index, zero when their keys are equal, positive otherwise.
//
// Per key field, in order:
//  - the record-id column: ids as unsigned 32-bit numbers, always ascending;
//  - NULL sorts before any value (before the ascending/descending rule, so in
//    a descending key NULL comes last); two NULLs are equal;
//  - by type: integers as their width, ftBoolean by its first byte (a non-zero
//    byte is the larger; two different non-zero bytes: a counts larger),
//    floats as doubles, ftString by the collation (case ignored when the
//    field's bit, CaseInsensitiveAll or the search asks; a partial search
//    compares at most b's length), ftWideString by the collation of wide text
//    (a cut to b's length for a partial search), ftTime by milliseconds,
//    ftDate by day number (raised to 1), ftDateTime by date-time value;
//    ftBCD values are all equal.
//  - ftDate and ftDateTime have two modes. Exact (searches, matching): equal
//    when the whole days (ftDate) or day and rounded millisecond (ftDateTime)
//    agree. Maintenance (insertion, update, sorting): values closer than 1e-8
//    days are equal; two ftDateTime values on the same whole day are ordered
//    by their absolute values; others by value.
//  - a field that is descending (its ascending bit clear or DescendingAll 1)
//    reverses the field's result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edb/core/collation.h"
#include "edb/tables/index_file.h"
#include "edb/tables/record_layout.h"

namespace gl::edb {

struct TKeyMode {
  int32_t fieldCount = -1;        // key fields used; -1 = all
  bool exact = false;             // exact mode instead of maintenance mode
  bool partial = false;           // partial string search
  bool caseInsensitive = false;   // the search asks for case-insensitivity
};

class TKeyComparer {
 public:
  TKeyComparer(const std::vector<TFieldHeader>& fields, const TRecordLayout& layout, const TCollation& collation)
      : fields_(fields), layout_(layout), collation_(collation) {}

  int Compare(const uint8_t* a, const uint8_t* b, const TIndexHeader& index, const TKeyMode& mode = {}) const;
  // The result for one field with no ascending/descending rule applied.
  int CompareField(const uint8_t* a, const uint8_t* b, int32_t fieldNo, bool caseInsensitive, const TKeyMode& mode) const;

 private:
  const std::vector<TFieldHeader>& fields_;
  const TRecordLayout& layout_;
  const TCollation& collation_;
  mutable std::u16string wideA_, wideB_;
};

// Date-time value (days since 1899-12-30) of a stored ftDateTime millisecond
// count, as the platform converts time stamps.
double edbMSecsToDateTime(double msecs);

}  // namespace gl::edb
