// Data file header, record layout, and create/open/insert/update/delete/close.
#include <cstring>

#include "dataset/errors.h"
#include "edb/crypto/crc32_hash.h"
#include "table_fixture.h"

namespace gl::edb::test {
namespace {

using enum TFieldType;

// Builds a layout-B header with one integer field and checks single bytes. The id name sits in a
// length-prefixed slot at offset 4, so 2 is the length of "id" and 'i' follows. FieldCount is at
// 260, the version double at 268, and the first field header begins at 284.
TEST(TableHeader, LayoutBWorkedExample) {
  TTableHeader h;
  h.AutoIncName = "id";
  h.FieldCount = 1;
  std::vector<uint8_t> b(kTableHeaderSizeB + kFieldHeaderSizeB);
  EncodeTableHeader(h, TTableLayout::B, ByteSpan(b.data(), kTableHeaderSizeB));
  TFieldHeader f{"Num", ftInteger, 4, false};
  EncodeFieldHeader(f, TTableLayout::B, ByteSpan(b.data() + kTableHeaderSizeB, kFieldHeaderSizeB));
  EXPECT_EQ(b[4], 2);
  EXPECT_EQ(b[5], 'i');
  EXPECT_EQ(b[260], 1);
  const uint8_t version[8] = {0, 0, 0, 0, 0, 0, 0x12, 0x40};
  EXPECT_EQ(0, std::memcmp(b.data() + 268, version, 8));
  EXPECT_EQ(b[276], 0xFC);
  // The field header opens with its own length-prefixed name slot, so 3 is the length of "Num".
  // Type and size follow at 256 and 259 within that field header.
  EXPECT_EQ(b[284], 3);
  EXPECT_EQ(b[284 + 256], 3);  // type
  EXPECT_EQ(b[284 + 259], 4);  // size
  // h.Version is left as constructed, yet decoding is expected to give 4.5.
  auto back = DecodeTableHeader(ConstByteSpan(b.data(), kTableHeaderSizeB), TTableLayout::B);
  EXPECT_EQ(back.AutoIncName, "id");
  EXPECT_EQ(back.Version, 4.5);
}

// Layout A keeps the version double at 40 and ChangeCounter as an int32 at 52, plus a one-byte
// copy of its low byte at 51 (0x34 from 0x1234).
TEST(TableHeader, LayoutARoundTripAndChangeCounterCopy) {
  TTableHeader h;
  h.LastAutoInc = 77;
  h.AutoIncName = std::string(30, 'n');  // cut to 23 characters
  h.FieldCount = 3;
  h.RecordCount = 9;
  h.Version = 3.0;
  h.ChangeCounter = 0x1234;
  std::vector<uint8_t> b(kTableHeaderSizeA);
  EncodeTableHeader(h, TTableLayout::A, b);
  EXPECT_EQ(b[51], 0x34);
  EXPECT_EQ(GetI32(b, 52), 0x1234);
  EXPECT_EQ(GetF64(b, 40), 3.0);
  auto back = DecodeTableHeader(b, TTableLayout::A);
  EXPECT_EQ(back.AutoIncName, std::string(23, 'n'));
  EXPECT_EQ(back.RecordCount, 9);
  EXPECT_EQ(back.FieldCount, 3);
}

// Each case writes candidate doubles at 40 and 268 into a 276-byte buffer and passes a separate
// file size. When neither slot gives an accepted version, the result falls back to 2.1 with layout
// A.
TEST(TableHeader, VersionDetectionFollowsWhereTheVersionWasFound) {
  struct Case {
    double at40, at268;
    int64_t size;
    double version;
    TTableLayout layout;
  } cases[] = {
      {4.5, 0, 300, 4.5, TTableLayout::A},     // 4.5 at offset 40 selects layout A
      {3.0, 4.5, 300, 3.0, TTableLayout::A},
      {0, 4.5, 300, 4.5, TTableLayout::B},
      {0, 4.5, 275, 2.1, TTableLayout::A},     // the double at 268 needs all 8 bytes
      {1.11, 0, 300, 2.1, TTableLayout::A},    // bounds are exclusive
      {0, 4.6, 300, 2.1, TTableLayout::A},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> b(276, 0);
    PutF64(b, 40, c.at40);
    PutF64(b, 268, c.at268);
    // The size argument, not the buffer length, decides whether offset 268 is usable: with 275 the
    // eight bytes 268..275 end one byte short of 276.
    auto p = DetectTableVersion(b, c.size);
    EXPECT_EQ(p.version, c.version) << c.at40 << " " << c.at268 << " " << c.size;
    EXPECT_EQ(p.layout, c.layout) << c.at40 << " " << c.at268 << " " << c.size;
  }
}

// For all-integer fields, 9 fields need 2 null bytes and still fit the 32-byte trailer. 200 fields
// need 25, and the trailer grows to 42. Version 1.2 reserves 8 null bytes even for 2 fields.
TEST(RecordLayout, TrailerAndNullBytes) {
  struct Case {
    int fields;
    double version;
    int32_t nullBytes, recordSize;
  } cases[] = {{0, 4.5, 0, 32}, {9, 4.5, 2, 9 * 4 + 32}, {200, 4.5, 25, 200 * 4 + 42}, {2, 1.2, 8, 8 + 32}};
  for (const auto& c : cases) {
    std::vector<TFieldHeader> f(static_cast<size_t>(c.fields), TFieldHeader{"f", ftInteger, 4, false});
    auto l = ComputeRecordLayout(f, c.version, TTableLayout::B);
    EXPECT_EQ(l.NullBytes, c.nullBytes) << c.fields;
    EXPECT_EQ(l.RecordSize, c.recordSize) << c.fields;
    // Record data starts after the 284-byte table header and one 267-byte field header per field.
    EXPECT_EQ(l.DataStart, 284 + 267 * c.fields);
  }
}

// StoredFieldSize adds room beyond the declared length: the 5-character string takes 6 bytes.
// DataSize is the plain sum of the stored sizes.
TEST(RecordLayout, FieldEncodings) {
  std::vector<TFieldHeader> f = {{"s", ftString, StoredFieldSize(ftString, 5)},
                                 {"w", ftWideString, StoredFieldSize(ftWideString, 6)},
                                 {"i", ftSmallint, 2},
                                 {"l", ftLargeint, 8},
                                 {"b", ftBoolean, 2},
                                 {"d", ftDateTime, 8}};
  auto l = ComputeRecordLayout(f, 4.5, TTableLayout::B);
  EXPECT_EQ(l.DataSize, 6 + 8 + 2 + 8 + 2 + 8);
  std::vector<uint8_t> r(static_cast<size_t>(l.RecordSize), 0);
  // All six fields start NULL, so the last check can show that each setter clears its own field's
  // null bit.
  for (int i = 0; i < 6; ++i) SetFieldNull(r.data(), l, i, true);
  // Strings longer than the field are cut: "abcdefgh" keeps 5 characters plus the NUL in its 6
  // bytes.
  SetStringField(r.data(), l, 0, f[0], "abcdefgh");
  // The wide field keeps three of the four characters and drops the trailing "!".
  SetWideStringField(r.data(), l, 1, f[1], u"\u00e9t\u00e9!");
  SetIntField(r.data(), l, 2, f[2], -5);
  SetIntField(r.data(), l, 3, f[3], int64_t{1} << 40);
  SetIntField(r.data(), l, 4, f[4], 1);
  SetRecordId(r.data(), l, 42);
  EXPECT_EQ(GetStringField(r.data(), f[0]), "abcde");
  EXPECT_EQ(r[5], 0);  // NUL terminator kept
  EXPECT_EQ(GetWideStringField(r.data(), f[1]), u"\u00e9t\u00e9");
  EXPECT_EQ(GetIntField(r.data(), f[2]), -5);
  EXPECT_EQ(GetIntField(r.data(), f[3]), int64_t{1} << 40);
  EXPECT_EQ(GetIntField(r.data(), f[4]), 1);
  EXPECT_EQ(GetRecordId(r.data(), l), 42);
  // Null bits are numbered by field, so 0x20 is bit 5: the date-time field, which no setter
  // touched.
  EXPECT_EQ(r[l.NullOffset()], 0x20);  // only the date-time is still NULL
}

// Shared two-field definition: an integer, and a 20-character string that takes 21 bytes in each
// record.
std::vector<TEdbFieldDef> NumberAndName() { return {{"Num", ftInteger}, {"Name", ftString, 20}}; }

// For a table without BLOB fields, Create writes only the data and index files. The new data file
// is just the header plus two field headers.
TEST(DataManager, CreateInsertCloseReopenKeepsExactBytes) {
  TableHarness t;
  t.Create(NumberAndName());
  EXPECT_TRUE(t.store.FileExists("items.dat"));
  EXPECT_TRUE(t.store.FileExists("items.idx"));
  EXPECT_FALSE(t.store.FileExists("items.bif"));
  EXPECT_FALSE(t.store.FileExists("items.bdf"));
  EXPECT_EQ(t.Bytes(".dat").size(), 284u + 2 * 267);
  t.OpenOk();
  // With no autoinc field declared, the id column is hidden and named "id".
  EXPECT_EQ(t.dm->Header().AutoIncMode, kAutoIncHidden);
  EXPECT_EQ(t.dm->Header().AutoIncName.substr(0, 2), "id");
  // 57 bytes per record: 4 for Num, 21 for Name, and a 32-byte trailer that holds the id and the
  // null byte.
  EXPECT_EQ(t.dm->RecordSize(), 4 + 21 + 32);
  for (int i = 0; i < 5; ++i) {
    auto r = t.NewRecord();
    SetIntField(r.data(), t.dm->RecordLayout(), 0, t.F(0), i * 10);
    SetStringField(r.data(), t.dm->RecordLayout(), 1, t.F(1), "n" + std::to_string(i));
    // edbInsertRecord returns the new record number. It equals the insert order here because
    // records are appended.
    EXPECT_EQ(t.dm->edbInsertRecord(r.data(), 0), i);
  }
  // Each insert took the next id, 1 through 5.
  EXPECT_EQ(t.dm->LastAutoInc(), 5);
  t.Reopen();
  EXPECT_EQ(t.dm->RecordCount(), 5);
  // ChangeCounter rose by one per insert and survives the reopen.
  EXPECT_EQ(t.dm->Header().ChangeCounter, 5);
  const auto& dat = t.Bytes(".dat");
  EXPECT_EQ(dat.size(), 284u + 2 * 267 + 5 * 57);
  // Record 3 on disk: Num at 0, Name at 4, id at 25, null byte at 29.
  const size_t r3 = 284 + 2 * 267 + 3 * 57;
  EXPECT_EQ(GetI32(dat, r3), 30);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dat[r3 + 4])), "n3");
  // Record number 3 carries id 4, since ids start at 1 while record numbers start at 0.
  EXPECT_EQ(GetI32(dat, r3 + 25), 4);
  // Zero means no field of the record is NULL, as both were set.
  EXPECT_EQ(dat[r3 + 29], 0);
  EXPECT_EQ(GetStringField(t.Record(4).data(), t.F(1)), "n4");
  // The index file was written for the final ChangeCounter.
  EXPECT_EQ(t.dm->IndexFileChangeCounter(), 5);
  // Index 0 lists records in id order, which matches insertion order here.
  EXPECT_EQ(t.Order(0), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

// A declared ftAutoInc field becomes the id column. It gives its name to the id, switches the mode
// to visible, and leaves Fields holding only Num.
TEST(DataManager, IdColumnFromAutoIncFieldAndVisibleMode) {
  TableHarness t;
  t.Create({{"Key", ftAutoInc}, {"Num", ftInteger}});
  t.OpenOk();
  EXPECT_EQ(t.dm->Header().AutoIncName, "Key");
  EXPECT_EQ(t.dm->Header().AutoIncMode, kAutoIncVisible);
  EXPECT_EQ(t.dm->Fields().size(), 1u);
  // Lookup ignores case. The id column answers -1, and an unknown name answers -2 while raising is
  // off.
  EXPECT_EQ(t.dm->InternalGetFieldNo("KEY", false), -1);
  EXPECT_EQ(t.dm->InternalGetFieldNo("num", false), 0);
  EXPECT_EQ(t.dm->InternalGetFieldNo("nope", false), -2);
  // With raising on, the unknown name throws. The inner catch checks the text and rethrows, so
  // EXPECT_THROW still sees the exception.
  EXPECT_THROW(
      try { t.dm->InternalGetFieldNo("nope", true); } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Error in TEdbDataManager.InternalGetFieldNo - field \"nope\" not found!");
        throw;
      },
      EDatabaseError);
  // The id column gets a unique index named after it with an "@" prefix.
  EXPECT_EQ(t.dm->IndexHeaderAt(0).Name, "@Key");
  EXPECT_EQ(t.dm->IndexDefs()[0].Options, ixUnique);
}

// LastAutoInc follows the largest id stored, not a count of inserts.
TEST(DataManager, LastAutoIncFollowsLargerIds) {
  TableHarness t;
  t.Create(NumberAndName());
  t.OpenOk();
  for (int i = 0; i < 7; ++i) t.InsertInt(i);
  EXPECT_EQ(t.dm->LastAutoInc(), 7);
  auto r = t.NewRecord();
  // An explicit id of 100 lifts LastAutoInc past the seven ids taken so far, and the next new
  // record is given 101.
  SetRecordId(r.data(), t.dm->RecordLayout(), 100);
  t.dm->edbInsertRecord(r.data(), 0);
  EXPECT_EQ(t.dm->LastAutoInc(), 100);
  EXPECT_EQ(GetRecordId(t.NewRecord().data(), t.dm->RecordLayout()), 101);
  auto low = t.NewRecord();
  SetRecordId(low.data(), t.dm->RecordLayout(), 50);
  // Writing the smaller id 50 over record 0 leaves LastAutoInc at 100, so it does not go down.
  t.dm->edbUpdateRecord(low.data(), 0, 0);
  EXPECT_EQ(t.dm->LastAutoInc(), 100);
}

// Ten records hold Num 100 down to 91 with ids 1 to 10. Deleting record 3 copies the last record
// (id 10, Num 91) into slot 3 and lowers the count, so the records above the hole keep their
// numbers.
TEST(DataManager, DeleteMovesLastRecordIntoTheHole) {
  TableHarness t;
  t.Create(NumberAndName(), {{"byNum", "Num"}});
  t.OpenOk();
  for (int i = 0; i < 10; ++i) t.InsertInt(100 - i);
  t.dm->edbDeleteRecord(0, 3);
  EXPECT_EQ(t.dm->RecordCount(), 9);
  auto r = t.Record(3);
  EXPECT_EQ(GetRecordId(r.data(), t.dm->RecordLayout()), 10);
  EXPECT_EQ(GetIntField(r.data(), t.F(0)), 91);
  // Index 0 follows id order, so slot 3, now id 10, comes last. byNum ascends by Num, so slot 3
  // with 91 comes first and slot 0 with 100 last.
  EXPECT_EQ(t.Order(0), (std::vector<int32_t>{0, 1, 2, 4, 5, 6, 7, 8, 3}));
  EXPECT_EQ(t.Order(1), (std::vector<int32_t>{3, 8, 7, 6, 5, 4, 2, 1, 0}));
  t.dm->edbDeleteRecord(0, 8);  // the last one: nothing moves
  t.Reopen();
  EXPECT_EQ(t.dm->RecordCount(), 8);
  // After the reopen, the file holds exactly 8 records past DataStart.
  EXPECT_EQ(t.Bytes(".dat").size(), static_cast<size_t>(t.dm->RecordLayout().DataStart + 8 * t.dm->RecordSize()));
  EXPECT_EQ(GetIntField(t.Record(3).data(), t.F(0)), 91);
}

// Changing record 0's Num from 10 to 35 moves its byNum entry behind 30. The returned 3 matches
// its third place in that order.
TEST(DataManager, UpdateMovesEntryAndReturnsNewPosition) {
  TableHarness t;
  t.Create(NumberAndName(), {{"byNum", "Num"}});
  t.OpenOk();
  for (int v : {10, 20, 30, 40}) t.InsertInt(v);
  auto r = t.Record(0);
  SetIntField(r.data(), t.dm->RecordLayout(), 0, t.F(0), 35);
  EXPECT_EQ(t.dm->edbUpdateRecord(r.data(), 1, 0), 3);
  EXPECT_EQ(t.Order(1), (std::vector<int32_t>{1, 2, 0, 3}));
  EXPECT_EQ(GetIntField(t.Record(0).data(), t.F(0)), 35);
}

// Every case must make Create throw. An empty expected message only requires the text to contain
// "Invalid "; this covers a leading space in a field name and brackets in an index name.
TEST(DataManager, CreateTableRefusesBadNamesAndTypes) {
  struct Case {
    std::vector<TEdbFieldDef> fields;
    std::vector<TEdbIndexDefinition> indexes;
    std::string message;
  } cases[] = {
      {{{std::string(254, 'x'), ftInteger}}, {},
       "Field name must have <= 253 chars. Please shorten field name \"" + std::string(254, 'x') + "\""},
      {{{"a.b", ftInteger}}, {},
       "Invalid field name \"a.b\". Make sure that the name doen't contain a period (.),bracket ([]) leading or "
       "trailing space, or non-printable character such as a carriage return"},
      {{{" a", ftInteger}}, {}, ""},
      {{{"a", ftInteger}}, {{"", "a"}}, "Index name cannot be not blank. Please set non-blank index name."},
      {{{"a", ftInteger}}, {{"x[1]", "a"}}, ""},
      {{{"", ftInteger}}, {}, "TEdbDataManager.CreateTable - field name is empty."},
      {{{"s", ftString, 0}}, {}, "Error in TEdbDataManager.CreateTable - illegal string size !"},
      {{{"w", ftWideString, -1}}, {}, "Error in TEdbDataManager.CreateTable - illegal wide string size !"},
      {{{"b", ftBytes, 0}}, {}, "Error in TEdbDataManager.CreateTable - illegal ftBytes size !"},
      {{{"v", ftVarBytes, 4}}, {}, "Error in TEdbDataManager.CreateTable - Unsupported DB type!"},
      {{{"a", ftInteger}}, {{"ix", "zz"}}, "Cannot add index. Field 'zz' not found - Native error: 01067"},
  };
  // A fresh harness per case keeps the tables of earlier cases out of the next one.
  for (const auto& c : cases) {
    TableHarness t;
    try {
      t.Create(c.fields, c.indexes);
      // Reached only if Create did not throw.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::exception& e) {
      if (!c.message.empty()) EXPECT_EQ(e.what(), c.message);
      else EXPECT_NE(std::string(e.what()).find("Invalid "), std::string::npos) << e.what();
    }
  }
}

// Opening before any table exists reports TableNotFound as a status rather than throwing.
TEST(DataManager, OpenStatuses) {
  TableHarness t;
  EXPECT_EQ(t.Open(), TEdbOpenStatus::TableNotFound);
  t.Create(NumberAndName());
  t.OpenOk();
  TEdbDatasetInfo second;
  // A second dataset on the same manager gets AlreadyOpen and is still counted.
  EXPECT_EQ(t.dm->ConnectDataset(&second), TEdbOpenStatus::AlreadyOpen);
  EXPECT_EQ(t.dm->DatasetCount(), 2);
  TEdbDatasetInfo mem;
  mem.InMemory = true;
  // An in-memory dataset cannot connect to this table and raises.
  EXPECT_THROW(t.dm->ConnectDataset(&mem), EDatabaseError);
  // Disconnecting returns true only when the last dataset leaves and the table closes.
  EXPECT_FALSE(t.dm->DisconnectDataset(&second));
  EXPECT_TRUE(t.dm->IsOpen());
  EXPECT_TRUE(t.dm->DisconnectDataset(&t.ds));
  EXPECT_FALSE(t.dm->IsOpen());
}

// When the store forces read-only files, the manager and the dataset both become read-only, and
// inserts throw.
TEST(DataManager, ReadOnlyFilesMakeTheTableAndDatasetReadOnly) {
  TableHarness t;
  t.Create(NumberAndName());
  t.store.SetForceReadOnly(true);
  t.OpenOk();
  EXPECT_TRUE(t.dm->ReadOnly());
  EXPECT_TRUE(t.ds.ReadOnly);
  auto r = t.NewRecord();
  EXPECT_THROW(t.dm->edbInsertRecord(r.data(), 0), EDatabaseError);
}

// Only the first dataset asks for read-only. Connecting one that does not makes the table
// writable, and an insert made then survives the reopen.
TEST(DataManager, WritableDatasetMakesARequestedReadOnlyTableWritable) {
  TableHarness t;
  t.Create(NumberAndName());
  t.ds.ReadOnly = true;
  t.OpenOk();
  EXPECT_TRUE(t.dm->ReadOnly());
  TEdbDatasetInfo writer;
  t.dm->ConnectDataset(&writer);
  EXPECT_FALSE(t.dm->ReadOnly());
  EXPECT_FALSE(writer.ReadOnly);
  t.InsertInt(42);
  t.dm->DisconnectDataset(&writer);
  // Reset so the reopened dataset no longer requests read-only.
  t.ds.ReadOnly = false;
  t.Reopen();
  EXPECT_EQ(GetIntField(t.Record(0).data(), t.F(0)), 42);
}

// The password is set on the dataset before Create and is the one the table is created with.
TEST(DataManager, EncryptedTablePasswordRules) {
  TableHarness t;
  t.ds.Encrypted = true;
  t.ds.Password = "secret";
  t.Create(NumberAndName());
  // Without records any non-empty password opens it; an empty one never does.
  t.ds.Password = "other";
  t.OpenOk();
  t.Close();
  t.ds.Password = "";
  EXPECT_EQ(t.Open(), TEdbOpenStatus::InvalidPassword);
  t.ds.Password = "secret";
  t.OpenOk();
  auto r = t.NewRecord();
  SetIntField(r.data(), t.dm->RecordLayout(), 0, t.F(0), 0x01020304);
  SetStringField(r.data(), t.dm->RecordLayout(), 1, t.F(1), "plain text here");
  t.dm->edbInsertRecord(r.data(), 0);
  // CountBufferCrc gives the CRC text that is stored with the record.
  const std::string crc = t.dm->CountBufferCrc(r.data());
  t.Close();
  const auto& dat = t.Bytes(".dat");
  // Record 0 starts after the header and two field headers, as in the unencrypted table.
  const size_t r0 = 284 + 2 * 267;
  EXPECT_NE(GetI32(dat, r0), 0x01020304);  // field data enciphered
  EXPECT_EQ(GetI32(dat, r0 + 25), 1);      // id stays plain
  EXPECT_EQ(dat[r0 + 30], crc.size());     // RecordCRC plain, after the null byte
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dat[r0 + 31]), crc.size()), crc);
  // Now that a record exists, a wrong non-empty password is refused, unlike with the empty table
  // earlier.
  t.ds.Password = "wrong";
  EXPECT_EQ(t.Open(), TEdbOpenStatus::InvalidPassword);
  t.ds.Password = "secret";
  t.OpenOk();
  // With the right password, reading deciphers the field data back to the plain text.
  EXPECT_EQ(GetStringField(t.Record(0).data(), t.F(1)), "plain text here");
}

// Each edit damages a freshly written two-record data file. Opening must throw a message that
// names the table and leave the manager closed. In layout B, 260 holds FieldCount and 264
// RecordCount; 284+256 and 284+259 are the first field's type and size.
TEST(DataManager, DamagedDataFilesNameTheTable) {
  struct Case {
    const char* what;
    void (*edit)(std::vector<uint8_t>&);
  } cases[] = {
      {"shorter than any header", [](std::vector<uint8_t>& b) { b.resize(50); }},
      {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }},
      {"field count too large", [](std::vector<uint8_t>& b) { PutI32(b, 260, 1 << 30); }},
      {"negative field count", [](std::vector<uint8_t>& b) { PutI32(b, 260, -1); }},
      {"record count beyond file", [](std::vector<uint8_t>& b) { PutI32(b, 264, 1000000); }},
      {"absurd field size", [](std::vector<uint8_t>& b) { PutI32(b, 284 + 259, 0x7FFFFFF0); }},
      {"unknown field type", [](std::vector<uint8_t>& b) { b[284 + 256] = 99; }},
      {"truncated records", [](std::vector<uint8_t>& b) { b.erase(b.end() - 10, b.end()); }},
  };
  for (const auto& c : cases) {
    TableHarness t;
    t.Create(NumberAndName());
    t.OpenOk();
    t.InsertInt(1);
    t.InsertInt(2);
    t.Close();
    c.edit(t.Bytes(".dat"));
    try {
      // Open reports some problems as a status, but each of these damages must throw.
      t.Open();
      ADD_FAILURE() << c.what;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("items"), std::string::npos) << c.what << ": " << e.what();
    }
    // A failed open must not leave the table half open.
    EXPECT_FALSE(t.dm->IsOpen());
  }
}

// 4.5005 lies above the engine's 4.5, yet both print as 4.50 because the message shows two
// decimals.
TEST(DataManager, VersionAboveTheEnginesIsRefused) {
  TableHarness t;
  t.Create(NumberAndName());
  PutF64(t.Bytes(".dat"), 268, 4.5005);
  try {
    t.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "Error in TEdbDataManager.OpenTable - Invalid db engine version in file items.dat (version = 4.50, "
                 "internalCurrentVersion = 4.50) !");
  }
}

// Zeroing the whole name slot, from 4 up to FieldCount at 260, makes decoding fall back to "id".
TEST(DataManager, EmptyIdNameSlotReadsAsId) {
  TableHarness t;
  t.Create(NumberAndName());
  auto& dat = t.Bytes(".dat");
  std::fill(dat.begin() + 4, dat.begin() + 260, 0);
  t.OpenOk();
  EXPECT_EQ(t.dm->Header().AutoIncName, "id");
}

// A version-2.0 layout-A header over a table with a memo field gives CorruptedBLOBHeaders, and the
// open error says the format is not supported.
TEST(DataManager, OldBLOBFormatsAreRefused) {
  struct Case {
    double version;
    TEdbOpenStatus status;
  } cases[] = {{2.0, TEdbOpenStatus::CorruptedBLOBHeaders}};
  for (const auto& c : cases) {
    TableHarness t;
    t.Create({{"Num", ftInteger}, {"Memo", ftMemo}});
    // Rewrite the header as layout A of the old version.
    std::vector<TFieldHeader> fields = {{"Num", ftInteger, 4}, {"Memo", ftMemo, 0}};
    TTableHeader h;
    h.AutoIncName = "id";
    h.FieldCount = 2;
    h.Version = c.version;
    // 56 bytes of layout-A header, then two 32-byte field headers, with no records. The BLOB files
    // left by Create stay in place.
    std::vector<uint8_t> a(56 + 64, 0);
    EncodeTableHeader(h, TTableLayout::A, a);
    for (size_t i = 0; i < 2; ++i) EncodeFieldHeader(fields[i], TTableLayout::A, ByteSpan(a.data() + 56 + 32 * i, 32));
    t.Bytes(".dat") = a;
    EXPECT_EQ(t.Open(), c.status);
    EXPECT_NE(t.dm->LastOpenError().find("not supported"), std::string::npos) << t.dm->LastOpenError();
  }
}

// Bytes past the last whole record, here 13 bytes of 0xAA, are cut off when the table opens.
TEST(DataManager, LongerDataFileIsCutAtOpen) {
  TableHarness t;
  t.Create(NumberAndName());
  t.OpenOk();
  t.InsertInt(1);
  t.Close();
  const size_t len = t.Bytes(".dat").size();
  t.Bytes(".dat").resize(len + 13, 0xAA);
  t.OpenOk();
  EXPECT_EQ(t.Bytes(".dat").size(), len);
}

// The memo field makes Create write .bif and .bdf too. Rename moves all four files under the
// lowercased name.
TEST(DataManager, DeleteAndRenameTable) {
  TableHarness t;
  t.Create({{"Num", ftInteger}, {"Memo", ftMemo}});
  TEdbDataManager dm(t.store, "items", t.res);
  dm.RenameTable("Goods");
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) {
    EXPECT_TRUE(t.store.FileExists(std::string("goods") + ext));
    EXPECT_FALSE(t.store.FileExists(std::string("items") + ext));
  }
  EXPECT_EQ(dm.TableName(), "goods");
  // A new "items" table is created so that renaming onto the existing "goods" can be tried.
  t.Create({{"Num", ftInteger}});
  TEdbDataManager other(t.store, "items", t.res);
  try {
    other.RenameTable("goods");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Error in TEdbDataManager.RenameTable - goods.dat file cannot be overwritten");
  }
  // DeleteTable removes only the renamed table's files.
  dm.DeleteTable();
  EXPECT_FALSE(t.store.FileExists("goods.dat"));
  EXPECT_FALSE(t.store.FileExists("goods.bdf"));
  EXPECT_TRUE(t.store.FileExists("items.dat"));
}

// Each name that has a path separator, is "..", contains a NUL or a tab, or is empty is refused
// both by the constructor and by RenameTable.
TEST(DataManager, RefusesPathLikeNamesAndCreatingOverExistingFiles) {
  TableHarness t;
  t.Create({{"Num", ftInteger}, {"Memo", ftMemo}});
  const std::vector<std::string> names = {"../items", "a/b", "a\\b", "..", std::string("a\0b", 3), "a\tb", ""};
  for (const std::string& name : names) {
    EXPECT_THROW(TEdbDataManager(t.store, name, t.res), EDatabaseError) << name;
    TEdbDataManager dm(t.store, "items", t.res);
    EXPECT_THROW(dm.RenameTable(name), EDatabaseError) << name;
  }
  // Creating again leaves the table as it is, and so does a lone file
  // that carries one of a new table's names.
  const auto before = t.Bytes(".dat");
  try {
    t.Create({{"Other", ftString, 10}});
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "Error in TEdbDataManager.CreateTable - table \"items\" cannot be created: the file items.dat exists "
                 "already.");
  }
  EXPECT_EQ(t.Bytes(".dat"), before);
  // A lone index file under the new table's name is enough to block Create.
  t.store.Bytes("notes.idx") = {1, 2, 3};
  t.name = "notes";
  EXPECT_THROW(t.Create({{"Num", ftInteger}}), EDatabaseError);
  EXPECT_EQ(t.store.Bytes("notes.idx"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(t.store.FileExists("notes.dat"));
}

// Once the store's write budget is cut to 10, flushing at close fails. Close does not throw but
// sends exactly one message to the notifier.
TEST(DataManager, CloseFailureGoesToTheNotifier) {
  CapturingNotifier notifier;
  SetEdbUserNotifier(&notifier);
  TableHarness t;
  t.Create(NumberAndName());
  t.OpenOk();
  t.InsertInt(1);
  t.store.SetWriteBudget(10);
  t.Close();
  // The notifier is unset before the asserts: ASSERT_EQ can return early, which would leave the
  // global pointing at a local that is about to go away.
  SetEdbUserNotifier(nullptr);
  ASSERT_EQ(notifier.messages.size(), 1u);
  EXPECT_EQ(notifier.messages[0],
            "TEdbDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other application.");
}

// A layout-A table of version 2.0 with 2 records is converted at open: the
// records move to the layout-B DataStart and keep their contents.
TEST(DataManager, ConvertsOldLayoutATable) {
  TableHarness t;
  std::vector<TFieldHeader> fields = {{"Num", ftInteger, 4}, {"Name", ftString, 11}};
  // The records are placed with the version-2.0 layout-A record layout, so they sit where the old
  // format expects them.
  const TRecordLayout l = ComputeRecordLayout(fields, 2.0, TTableLayout::A);
  TTableHeader h;
  h.AutoIncName = "id";
  h.FieldCount = 2;
  h.RecordCount = 2;
  h.Version = 2.0;
  h.LastAutoInc = 2;
  h.ChangeCounter = 2;
  std::vector<uint8_t> dat(static_cast<size_t>(l.DataStart + 2 * l.RecordSize), 0);
  EncodeTableHeader(h, TTableLayout::A, dat);
  for (size_t i = 0; i < 2; ++i)
    EncodeFieldHeader(fields[i], TTableLayout::A, ByteSpan(dat.data() + 56 + 32 * i, 32));
  for (int r = 0; r < 2; ++r) {
    uint8_t* rec = dat.data() + l.DataStart + r * l.RecordSize;
    SetIntField(rec, l, 0, fields[0], 7 + r);
    SetStringField(rec, l, 1, fields[1], r ? "beta" : "alpha");
    SetRecordId(rec, l, r + 1);
  }
  t.Bytes(".dat") = dat;
  // The conversion to layout B and version 4.5 happens during this open.
  t.OpenOk();
  EXPECT_EQ(t.dm->Layout(), TTableLayout::B);
  EXPECT_EQ(t.dm->Header().Version, 4.5);
  EXPECT_GE(t.dm->FindIndex("@@Name"), 0);  // added for text fields below 2.099
  t.Reopen();
  EXPECT_EQ(t.dm->Layout(), TTableLayout::B);
  // After the reopen, data starts at the layout-B offset for two fields, and the file holds
  // exactly two records there.
  EXPECT_EQ(t.dm->RecordLayout().DataStart, 284 + 2 * 267);
  EXPECT_EQ(t.Bytes(".dat").size(), static_cast<size_t>(284 + 2 * 267 + 2 * t.dm->RecordSize()));
  // Field contents and ids survive the move.
  EXPECT_EQ(GetStringField(t.Record(1).data(), t.F(1)), "beta");
  EXPECT_EQ(GetIntField(t.Record(0).data(), t.F(0)), 7);
  EXPECT_EQ(GetRecordId(t.Record(1).data(), t.dm->RecordLayout()), 2);
  // The index file now uses 256-byte name slots.
  EXPECT_EQ(GetF64(t.Bytes(".idx"), 8), 4.5);
}

// A version-4.4 layout-A table opens without conversion. After one insert the file is the 56-byte
// header, one 32-byte field header and one 36-byte record (4 bytes of data plus the 32-byte
// trailer).
TEST(DataManager, LayoutATableAbove2_2KeepsItsLayoutAndShortIndexNames) {
  TableHarness t;
  std::vector<TFieldHeader> fields = {{"Num", ftInteger, 4}};
  TTableHeader h;
  h.AutoIncName = "id";
  h.FieldCount = 1;
  h.Version = 4.4;
  std::vector<uint8_t> dat(56 + 32, 0);
  EncodeTableHeader(h, TTableLayout::A, dat);
  EncodeFieldHeader(fields[0], TTableLayout::A, ByteSpan(dat.data() + 56, 32));
  t.Bytes(".dat") = dat;
  t.OpenOk();
  t.InsertInt(5);
  t.Reopen();
  EXPECT_EQ(t.dm->Layout(), TTableLayout::A);
  EXPECT_EQ(t.Bytes(".dat").size(), 56u + 32 + 32 + 4);
  const auto& idx = t.Bytes(".idx");
  EXPECT_EQ(idx[16], 3);  // "@id" in a 21-byte slot, then FieldCount
  // FieldCount 1 follows the 21-byte name slot.
  EXPECT_EQ(GetI32(idx, 16 + 21), 1);
}

}  // namespace
}  // namespace gl::edb::test
