// A small table harness for the storage tests: an in-memory store, a clock
// and memory reading the test drives, and helpers to create, open and fill
// tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "edb/tables/data_manager.h"

namespace gl::edb::test {

class FakeResources : public TSystemResources {
 public:
  uint32_t TickCount() override { return tick; }
  uint64_t AvailablePhysicalMemory() override { return memory; }
  uint32_t tick = 5000;
  uint64_t memory = uint64_t{1} << 32;
};

class CapturingNotifier : public TEdbUserNotifier {
 public:
  void ShowError(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

struct TableHarness {
  TMemoryTableStore store;
  FakeResources res;
  TEdbDatasetInfo ds;
  std::unique_ptr<TEdbDataManager> dm;
  std::string name = "items";

  void Create(const std::vector<TEdbFieldDef>& fields, const std::vector<TEdbIndexDefinition>& indexes = {},
              bool autoIndexes = false) {
    TEdbDataManager creator(store, name, res);
    creator.CreateTable(fields, indexes, 1000, autoIndexes, ds);
  }
  TEdbOpenStatus Open() {
    dm = std::make_unique<TEdbDataManager>(store, name, res);
    return dm->ConnectDataset(&ds);
  }
  void OpenOk() {
    const TEdbOpenStatus st = Open();
    ASSERT_EQ(st, TEdbOpenStatus::Ok) << dm->LastOpenError();
  }
  void Close() {
    if (dm) dm->DisconnectDataset(&ds);
    dm.reset();
  }
  void Reopen() {
    Close();
    OpenOk();
  }
  std::vector<uint8_t> NewRecord() {
    std::vector<uint8_t> r(static_cast<size_t>(dm->RecordSize()));
    dm->InitRecord(r.data());
    return r;
  }
  std::vector<uint8_t> Record(int32_t recNo) {
    std::vector<uint8_t> r(static_cast<size_t>(dm->RecordSize()));
    dm->ReadRecord(recNo, r.data());
    return r;
  }
  const TFieldHeader& F(int32_t i) { return dm->Fields()[static_cast<size_t>(i)]; }
  // Inserts a record with field 0 (an integer) set to v.
  int32_t InsertInt(int64_t v, int32_t currentIndex = 0) {
    auto r = NewRecord();
    SetIntField(r.data(), dm->RecordLayout(), 0, F(0), v);
    return dm->edbInsertRecord(r.data(), currentIndex);
  }
  std::vector<uint8_t>& Bytes(const char* ext) { return store.Bytes(name + ext); }
  // Record numbers of an index, in order.
  std::vector<int32_t> Order(int32_t index) {
    dm->EnsureIndexBuilt(index);
    const TIntArray& a = dm->IndexArray(index);
    return std::vector<int32_t>(a.Data(), a.Data() + a.Count());
  }
};

}  // namespace gl::edb::test
