// src/edb/tables: the .edb table engine: table, index and BLOB files, the
// record cache and write log, the data manager, the cursor (edb_dataset) and
// the components (this file). Uses stores, compression, crypto and core.
//
// The components an application places to reach an .edb database: sessions
// (TEdbSession, with the process-wide default session "Default"), databases
// (TEdbDatabase), tables (TEdbTable), and behind them one database manager
// per open database (TEdbDatabaseManager, keyed by the container file, the
// directory or "MEMORY") and the registry of table managers
// (edbGetDataManager).
//
// Process-wide state (the session list, the default session, the lists of
// database and table managers) is made on first use and torn down at process
// end in this order: sessions, table managers, database managers, then the
// store registry.
//
// Every operation runs under the session lock (edbSessionMutex); the lists of
// managers have their own locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edb/core/constants.h"
#include "edb/stores/plain_fs.h"
#include "edb/tables/edb_dataset.h"

namespace gl::edb {

class TEdbDatabase;
class TEdbDatabaseManager;
class TEdbTable;

class TEdbSession {
 public:
  // `componentName` names the component for messages and automatic names.
  // `owner` is the component that holds the session (nullptr for none); an
  // owner holding a session with AutoSessionName on takes no other session
  // (error 1079), and AutoSessionName is only enabled on an owner's sole
  // session (error 1078).
  explicit TEdbSession(std::string componentName = {}, const void* owner = nullptr);
  ~TEdbSession();
  TEdbSession(const TEdbSession&) = delete;
  TEdbSession& operator=(const TEdbSession&) = delete;

  const std::string& Name() const { return componentName_; }
  const void* Owner() const { return owner_; }
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool Active() const { return active_; }
  void SetActive(bool active);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool on);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool v) { keepConnections_ = v; }
  std::function<void(TEdbSession&)> OnStartup;

  const std::vector<TEdbDatabase*>& Databases() const { return databases_; }
  // A database of the session by DatabaseName (without case), or nullptr.
  TEdbDatabase* FindDatabase(const std::string& databaseName) const;
  // The database a dataset uses: by name (preferring one of the same owner),
  // else an unnamed one with that file name, else a temporary one made here.
  // It is opened and its reference count raised.
  TEdbDatabase* OpenDatabase(const std::string& databaseName, const std::string& fileName, const void* owner);
  // Lowers the reference count; at 0 without KeepConnection a temporary
  // database is freed and any other disconnected.
  void CloseDatabase(TEdbDatabase* db);

 private:
  friend class TEdbDatabase;
  friend TEdbSession& edbDefaultSession();
  void AddDatabase(TEdbDatabase* db);
  void RemoveDatabase(TEdbDatabase* db);

  std::string componentName_;
  const void* owner_;
  std::string sessionName_;
  bool active_ = false;
  bool autoSessionName_ = false;
  int autoNumber_ = -1;
  bool keepConnections_ = true;
  std::vector<TEdbDatabase*> databases_;
  std::vector<std::unique_ptr<TEdbDatabase>> temporary_;
};

// The default session "Default".
TEdbSession& edbDefaultSession();
// A session by name without case; "" is the default one; error 1072 otherwise.
TEdbSession& edbFindSession(const std::string& name);
// Every session, the default one first.
std::vector<TEdbSession*> edbSessions();

class TEdbDatabase {
 public:
  explicit TEdbDatabase(std::string componentName = {}, const void* owner = nullptr);
  ~TEdbDatabase();
  TEdbDatabase(const TEdbDatabase&) = delete;
  TEdbDatabase& operator=(const TEdbDatabase&) = delete;

  const std::string& Name() const { return componentName_; }
  const void* Owner() const { return owner_; }

  bool Connected() const { return manager_ != nullptr; }
  void SetConnected(bool on);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  void CreateDatabase();

  const std::string& DatabaseFileName() const { return fileName_; }
  void SetDatabaseFileName(const std::string& name);
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool v);
  // The password goes to the container when the database connects; it is
  // never shown or logged.
  void SetPassword(const std::string& password) { password_ = password; }
  const std::string& Password() const { return password_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool v);
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool v) { handleShared_ = v; }
  TDatabaseFileMode DatabaseFileMode() const { return fileMode_; }
  void SetDatabaseFileMode(TDatabaseFileMode m) { fileMode_ = m; }
  // Whether the container file is encrypted.
  bool Encrypted() const;

  TEdbDatabaseManager* Manager() const { return manager_; }
  bool Temporary() const { return temporary_; }
  int RefCount() const { return refCount_; }
  const std::vector<TEdbTable*>& Datasets() const { return datasets_; }
  const std::string& DirectoryPath() const { return directory_; }

 private:
  friend class TEdbSession;
  friend class TEdbTable;
  friend class TEdbDatabaseManager;
  void DoOpen();
  void DoClose();
  TEdbSession& Session() const;
  void ReadOnlyFromManager(bool v) { readOnly_ = v; }

  std::string componentName_;
  const void* owner_;
  std::string fileName_, databaseName_, sessionName_, password_, directory_;
  bool inMemory_ = false, readOnly_ = false, keepConnection_ = true, handleShared_ = false;
  TDatabaseFileMode fileMode_ = TDatabaseFileMode::dfmNormal;
  bool temporary_ = false;
  int refCount_ = 0;
  TEdbDatabaseManager* manager_ = nullptr;
  TEdbSession* session_ = nullptr;
  std::vector<TEdbTable*> datasets_;
};

class TEdbDatabaseManager {
 public:
  TEdbDatabaseManager(std::string key, TStoreMode mode, TDatabaseFileMode fileMode, bool readOnly, bool inMemory);
  ~TEdbDatabaseManager();

  const std::string& Key() const { return key_; }
  TStoreMode StoreMode() const { return storeMode_; }
  bool ReadOnly() const { return readOnly_; }
  bool InMemory() const { return inMemory_; }
  TAbstractPlainFileSystem* Store() const { return store_; }
  // The store for a table's store mode (0 database, 3 memory, 4 temporary).
  TAbstractPlainFileSystem* StoreFor(int tableMode);
  const std::vector<TEdbDatabase*>& Databases() const { return databases_; }
  const std::vector<TEdbTable*>& Datasets() const { return datasets_; }
  // The password the container is opened with (see the hand-off rule).
  std::string HandOffPassword() const;

  void ConnectDatabase(TEdbDatabase* db, bool fetchStore);
  void DisconnectDatabase(TEdbDatabase* db);
  void RegisterDataset(TEdbTable* table);
  void UnregisterDataset(TEdbTable* table);
  void CreateDatabase(TEdbDatabase* db);
  bool FileExists(const std::string& name);
  bool Unused() const { return databases_.empty() && datasets_.empty(); }

 private:
  std::string key_;
  TStoreMode storeMode_;
  TDatabaseFileMode fileMode_;
  bool readOnly_, inMemory_;
  TAbstractPlainFileSystem* store_ = nullptr;
  std::vector<TEdbDatabase*> databases_;
  std::vector<TEdbTable*> datasets_;
};

// The manager of a key, made when absent.
TEdbDatabaseManager& edbGetDatabaseManager(const std::string& key, TStoreMode mode, TDatabaseFileMode fileMode,
                                           bool readOnly, bool inMemory);
// Destroys a manager that no database and no dataset uses.
void edbReleaseDatabaseManager(TEdbDatabaseManager* manager);
size_t edbDatabaseManagerCount();

// The table manager of (table name, database manager), made when absent.
TEdbDataManager* edbGetDataManager(const std::string& tableName, TEdbDatabaseManager* dbm);
// Frees a table manager that no dataset uses.
void edbReleaseDataManager(TEdbDataManager* dm);
size_t edbDataManagerCount();

// Asked for a table password after a wrong one (the GUI shows its dialog);
// returns false when the user cancels.
class TEdbPasswordProvider {
 public:
  virtual ~TEdbPasswordProvider() = default;
  virtual bool AskTablePassword(const std::string& tableName, std::string& password) = 0;
};

class TEdbTable : public TEdbDataset {
 public:
  explicit TEdbTable(std::string componentName = {}, const void* owner = nullptr);
  ~TEdbTable() override;

  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& DatabaseFileName() const { return fileName_; }
  void SetDatabaseFileName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  void SetPassword(const std::string& password) { info_.Password = password; }
  bool Encrypted() const;
  void SetEncrypted(bool v);
  TCompressionLevel BLOBCompression() const;
  void SetBLOBCompression(TCompressionLevel level);
  int32_t BLOBBlockSize() const;
  void SetBLOBBlockSize(int32_t size);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool v) { exclusive_ = v; }
  bool InMemory() const { return info_.InMemory; }
  void SetInMemory(bool v);
  bool CacheEnabled() const { return info_.CacheEnabled; }
  void SetCacheEnabled(bool v);
  bool AutoIndexes() const;
  void SetAutoIndexes(bool v) { autoIndexes_ = v; }
  static std::string CurrentVersion() { return "6.40 "; }
  void SetCurrentVersion(const std::string&) {}
  bool Exists();

  // Definitions for CreateTable.
  std::vector<TEdbFieldDef> FieldDefs;
  std::vector<TEdbIndexDefinition> IndexDefinitions;
  void CreateTable();

  void SetPasswordProvider(TEdbPasswordProvider* provider) { passwordProvider_ = provider; }
  // Receives the progress of index building (the GUI's progress window).
  void SetOnBuildIndexesProgress(TEdbProgressHandler* handler) { info_.Progress = handler; }
  TEdbDatabase* Database() const { return database_; }
  // Called by the database when it disconnects.
  void DatabaseClosing();

 protected:
  TEdbDataManager* OpenCursor() override;
  void CloseCursor() override;

 private:
  TEdbDatabase* AttachDatabase();
  void DetachDatabase();

  const void* owner_;
  std::string databaseName_, fileName_, sessionName_;
  bool readOnly_ = false, exclusive_ = false, autoIndexes_ = false;
  TEdbDatabase* database_ = nullptr;
  TEdbDatabaseManager* dbm_ = nullptr;
  TEdbDataManager* manager_ = nullptr;
  TEdbPasswordProvider* passwordProvider_ = nullptr;
};

}  // namespace gl::edb
