/*
 * Keeps the process-wide registries of sessions, databases, database managers and per-table data
 * managers, and links a table component to shared storage through them. Opening a table runs
 * TEdbTable::OpenCursor, then the session's OpenDatabase, which finds a database or makes a
 * temporary one, then TEdbDatabase::DoOpen. DoOpen picks a database manager keyed by directory,
 * container file or "MEMORY", and that manager's store backs one shared TEdbDataManager per table
 * name and manager key. Managers and data managers are shared: they are dropped only when
 * edbReleaseDatabaseManager finds the manager unused, or edbReleaseDataManager finds no datasets.
 * Session and database state is guarded by the recursive session mutex, and the manager and table
 * registries each have their own mutex in TEngine.
 */
#include "edb/tables/edb_components.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "edb/container/container_fs.h"
#include "edb/core/tbl_exception.h"
#include "edb/tables/store_table_files.h"
#include "edb/tables/table_name.h"

namespace gl::edb {
namespace {

// Every error raised here is an EDatabaseError carrying only the message text.
[[noreturn]] void Fail(const std::string& message) { throw EDatabaseError(message); }

using Guard = std::lock_guard<std::recursive_mutex>;

// Uppercases byte by byte with std::toupper, so SameText ignores case only for characters that
// toupper maps under the current C locale.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
bool SameText(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// True only for an existing regular file; a directory or a failed stat gives false.
bool FileExistsOnDisk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// store is declared before dm, so dm, which is built over a reference to store, is destroyed
// first.
struct TTableEntry {
  std::unique_ptr<TRoutedTableStore> store;
  std::unique_ptr<TEdbDataManager> dm;
  TEdbDatabaseManager* dbm = nullptr;
};

// The engine's process-wide state, torn down in a fixed order.
struct TEngine {
  std::recursive_mutex dbmMutex, tableMutex;
  std::vector<TEdbSession*> sessions;
  std::vector<uint8_t> autoNumbers;
  std::unique_ptr<TEdbSession> defaultSession;
  std::vector<std::unique_ptr<TTableEntry>> tables;
  std::vector<std::unique_ptr<TEdbDatabaseManager>> managers;

  TEngine() {
    TPFSManager::Instance();  // made first, so it is destroyed last
  }
  // Tears down the default session, then tables, then managers, then PFS handles; exceptions are
  // swallowed because one leaving a destructor during static teardown would terminate the process.
  ~TEngine() {
    try {
      defaultSession.reset();
      tables.clear();
      managers.clear();
      TPFSManager::Instance().CloseAll();
    } catch (...) {
    }
  }
};

// A function-local static, created on first use; its initialisation is thread-safe under C++11.
TEngine& Engine() {
  static TEngine engine;
  return engine;
}

}  // namespace

// --- sessions ---------------------------------------------------------------------------------

TEdbSession::TEdbSession(std::string componentName, const void* owner)
    : componentName_(std::move(componentName)), owner_(owner) {
  // Error 1079 refuses a second session for an owner that already has an auto-named session.
  Guard g(edbSessionMutex());
  auto& sessions = Engine().sessions;
  // Checked before the session joins the list, so a refused one leaves no trace.
  if (owner_)
    for (const TEdbSession* s : sessions)
      if (s->owner_ == owner_ && s->autoSessionName_)
        throw ETblException::CreateFmt(1079, componentName_, {s->sessionName_});
  sessions.push_back(this);
}

TEdbSession::~TEdbSession() {
  Guard g(edbSessionMutex());
  try {
    SetActive(false);
  } catch (...) {
  }
  // Databases of another session forget it and close.
  for (TEdbDatabase* db : std::vector<TEdbDatabase*>(databases_)) {
    try {
      db->DoClose();
    } catch (...) {
    }
    db->session_ = nullptr;
    // Databases of a non-default session lose their session name, so a later lookup by the empty
    // name resolves to the default session.
    if (this != Engine().defaultSession.get()) db->sessionName_.clear();
  }
  databases_.clear();
  temporary_.clear();
  auto& e = Engine();
  // Frees the auto-numbering slot so a later auto-named session can reuse its number.
  if (autoNumber_ >= 0 && static_cast<size_t>(autoNumber_) < e.autoNumbers.size()) e.autoNumbers[static_cast<size_t>(autoNumber_)] = 0;
  std::erase(e.sessions, this);
}

void TEdbSession::SetSessionName(const std::string& name) {
  Guard g(edbSessionMutex());
  // Renaming is refused while active (1073) or auto-named (1074); a name already used by another
  // session, compared case-insensitively, raises 1075, and an empty name skips that check.
  if (active_) throw ETblException::Create(1073, componentName_);
  if (autoSessionName_) throw ETblException::Create(1074, componentName_);
  for (TEdbSession* s : Engine().sessions)
    if (s != this && !name.empty() && SameText(s->sessionName_, name))
      throw ETblException::CreateFmt(1075, componentName_, {name});
  sessionName_ = name;
}

void TEdbSession::SetAutoSessionName(bool on) {
  Guard g(edbSessionMutex());
  if (on == autoSessionName_) return;
  if (active_) throw ETblException::Create(1073, componentName_);
  auto& e = Engine();
  const auto sameOwner = [&](const TEdbSession* s) { return s != this && s->owner_ == owner_; };
  if (on && owner_ && std::ranges::any_of(e.sessions, sameOwner))
    throw ETblException::Create(1078, componentName_);
  auto& nums = e.autoNumbers;
  if (on) {
    size_t n = 0;
    while (n < nums.size() && nums[n]) ++n;
    if (n == nums.size()) nums.push_back(0);
    nums[n] = 1;
    autoNumber_ = static_cast<int>(n);
    sessionName_ = componentName_ + "_" + std::to_string(n + 1);
  } else if (autoNumber_ >= 0) {
    nums[static_cast<size_t>(autoNumber_)] = 0;
    autoNumber_ = -1;
  }
  autoSessionName_ = on;
}

void TEdbSession::SetActive(bool active) {
  Guard g(edbSessionMutex());
  if (active == active_) return;
  if (active) {
    // OnStartup runs before the name check, so the handler can still set a name; activating any
    // other session first activates the default session.
    if (OnStartup) OnStartup(*this);
    if (sessionName_.empty()) throw ETblException::Create(1076, componentName_);
    TEdbSession& def = edbDefaultSession();
    if (&def != this) def.SetActive(true);
    active_ = true;
    return;
  }
  // Iterates a copy, because closing a database closes its tables, which can remove temporary
  // databases from databases_.
  for (TEdbDatabase* db : std::vector<TEdbDatabase*>(databases_)) db->DoClose();
  // Temporary databases are unlisted and then destroyed when temporary_ is cleared.
  for (const auto& t : temporary_) RemoveDatabase(t.get());
  temporary_.clear();
  active_ = false;
}

TEdbDatabase* TEdbSession::FindDatabase(const std::string& name) const {
  for (TEdbDatabase* db : databases_)
    if (SameText(db->DatabaseName(), name)) return db;
  return nullptr;
}

void TEdbSession::AddDatabase(TEdbDatabase* db) {
  if (std::find(databases_.begin(), databases_.end(), db) == databases_.end()) databases_.push_back(db);
}

void TEdbSession::RemoveDatabase(TEdbDatabase* db) { std::erase(databases_, db); }

TEdbDatabase* TEdbSession::OpenDatabase(const std::string& databaseName, const std::string& fileName, const void* owner) {
  Guard g(edbSessionMutex());
  SetActive(true);
  TEdbDatabase* found = nullptr;
  // By name, a database owned by the same owner wins over one owned by another; without a name, an
  // unnamed database with the same file name is used.
  if (!databaseName.empty()) {
    for (TEdbDatabase* db : databases_)
      if (SameText(db->DatabaseName(), databaseName) && (!found || (db->Owner() == owner && found->Owner() != owner)))
        found = db;
  } else {
    for (TEdbDatabase* db : databases_)
      if (db->DatabaseName().empty() && !fileName.empty() && db->DatabaseFileName() == fileName) found = db;
  }
  bool made = false;
  if (!found) {
    // No match makes a temporary database owned by this session; the name "MEMORY", in any case,
    // makes it in-memory.
    auto db = std::make_unique<TEdbDatabase>(std::string(), owner);
    db->temporary_ = true;
    db->databaseName_ = databaseName;
    db->fileName_ = fileName;
    db->sessionName_ = sessionName_;
    db->keepConnection_ = keepConnections_;
    db->inMemory_ = Upper(databaseName) == "MEMORY";
    found = db.get();
    AddDatabase(found);
    found->session_ = this;
    temporary_.push_back(std::move(db));
    made = true;
  }
  try {
    found->Open();
  } catch (...) {
    // A database made by this call is unlisted and destroyed again when opening fails, so the
    // session is left as it was.
    if (made) {
      RemoveDatabase(found);
      std::erase_if(temporary_, [&](const auto& p) { return p.get() == found; });
    }
    throw;
  }
  // Each successful open adds one reference, which CloseDatabase gives back.
  ++found->refCount_;
  return found;
}

void TEdbSession::CloseDatabase(TEdbDatabase* db) {
  Guard g(edbSessionMutex());
  if (!db) return;
  // The database closes only when its last reference goes and KeepConnection is off; a temporary
  // one is also unlisted and destroyed.
  if (db->refCount_ > 0) --db->refCount_;
  if (db->refCount_ > 0 || db->KeepConnection()) return;
  if (db->temporary_) {
    db->DoClose();
    RemoveDatabase(db);
    std::erase_if(temporary_, [&](const auto& p) { return p.get() == db; });
  } else {
    db->DoClose();
  }
}

TEdbSession& edbDefaultSession() {
  Guard g(edbSessionMutex());
  auto& e = Engine();
  if (!e.defaultSession) {
    // The constructor appended it to the session list; it is then moved to the front.
    e.defaultSession = std::make_unique<TEdbSession>("Session");
    e.defaultSession->sessionName_ = "Default";
    // The default session is always first in the list.
    std::erase(e.sessions, e.defaultSession.get());
    e.sessions.insert(e.sessions.begin(), e.defaultSession.get());
  }
  return *e.defaultSession;
}

TEdbSession& edbFindSession(const std::string& name) {
  Guard g(edbSessionMutex());
  TEdbSession& def = edbDefaultSession();
  if (name.empty()) return def;
  for (TEdbSession* s : Engine().sessions)
    if (SameText(s->SessionName(), name)) return *s;
  // An unknown non-empty name raises 1072, and an empty name always gives the default session.
  throw ETblException::CreateFmt(1072, "", {name});
}

std::vector<TEdbSession*> edbSessions() {
  Guard g(edbSessionMutex());
  // Makes sure the default session exists before the list is copied out.
  edbDefaultSession();
  return Engine().sessions;
}

// --- databases ----------------------------------------------------------------------------------

TEdbDatabase::TEdbDatabase(std::string componentName, const void* owner)
    : componentName_(std::move(componentName)), owner_(owner) {
  // A database belongs to the default session until it names another one.
  Guard g(edbSessionMutex());
  session_ = &edbDefaultSession();
  session_->AddDatabase(this);
}

TEdbDatabase::~TEdbDatabase() {
  Guard g(edbSessionMutex());
  try {
    DoClose();
  } catch (...) {
  }
  if (session_) session_->RemoveDatabase(this);
}

// The session is looked up by name on each call, so an empty name always resolves to the default
// session.
TEdbSession& TEdbDatabase::Session() const { return edbFindSession(sessionName_); }

void TEdbDatabase::SetConnected(bool on) {
  Guard g(edbSessionMutex());
  if (on == Connected()) return;
  if (on) DoOpen(); else DoClose();
}

void TEdbDatabase::DoOpen() {
  if (Connected()) return;
  if (databaseName_.empty() && !temporary_) throw ETblException::Create(1081, componentName_);
  TEdbSession& session = Session();
  // The database moves to the list of the session its name now resolves to before that session is
  // activated.
  if (session_ != &session) {
    if (session_) session_->RemoveDatabase(this);
    session_ = &session;
    session.AddDatabase(this);
  }
  session.SetActive(true);
  // With a shared handle, a connected database of the same name in this session lends its manager,
  // and no new store is opened.
  if (handleShared_) {
    for (TEdbDatabase* other : session.Databases()) {
      if (other != this && other->Connected() && SameText(other->databaseName_, databaseName_)) {
        manager_ = other->manager_;
        manager_->ConnectDatabase(this, false);
        return;
      }
    }
  }
  // A name with a colon or a path separator is a directory.
  if (databaseName_.find_first_of(":\\/") != std::string::npos) directory_ = databaseName_;
  if (!directory_.empty()) {
    if (!DirectoryExists(directory_)) Fail("TEdbDatabase.Open - Directory \"" + directory_ + "\" doesn't exist.");
    TEdbDatabaseManager& m = edbGetDatabaseManager(directory_, TStoreMode::Disk, fileMode_, readOnly_, inMemory_);
    manager_ = &m;
    m.ConnectDatabase(this, true);
    return;
  }
  if (!fileName_.empty()) {
    // A missing container file is created before its manager is fetched.
    if (!FileExistsOnDisk(fileName_)) CreateDatabase();
    TEdbDatabaseManager& m = edbGetDatabaseManager(fileName_, TStoreMode::Container, fileMode_, readOnly_, inMemory_);
    manager_ = &m;
    try {
      // encrypted stays true when the check throws, so the password is kept in that case.
      bool encrypted = true;
      try {
        encrypted = IsEncrypted(fileName_);
      } catch (...) {
      }
      if (!encrypted) password_.clear();
      m.ConnectDatabase(this, true);
    } catch (...) {
      m.DisconnectDatabase(this);
      manager_ = nullptr;
      edbReleaseDatabaseManager(&m);
      throw;
    }
    // A container manager still without a store after connecting is treated as a bad password or a
    // damaged file, and the manager is released.
    if (!m.Store()) {
      m.DisconnectDatabase(this);
      manager_ = nullptr;
      edbReleaseDatabaseManager(&m);
      Fail("TEdbDatabase.Open - Invalid password or corrupted database file.");
    }
    return;
  }
  // With no directory and no file name, the shared in-memory manager keyed "MEMORY" is used.
  TEdbDatabaseManager& m = edbGetDatabaseManager("MEMORY", TStoreMode::Memory, fileMode_, readOnly_, true);
  manager_ = &m;
  m.ConnectDatabase(this, true);
}

// A closed database only resets its reference count; otherwise its tables close from the last one
// back, and the manager is cleared before it is told and released.
void TEdbDatabase::DoClose() {
  if (!Connected()) {
    refCount_ = 0;
    return;
  }
  // Attached datasets close, the last one first.
  while (!datasets_.empty()) {
    TEdbTable* t = datasets_.back();
    t->DatabaseClosing();
    // std::erase does nothing when DatabaseClosing has already removed the table, so each table
    // leaves the list exactly once.
    std::erase(datasets_, t);
  }
  TEdbDatabaseManager* m = manager_;
  manager_ = nullptr;
  m->DisconnectDatabase(this);
  edbReleaseDatabaseManager(m);
  refCount_ = 0;
}

void TEdbDatabase::CreateDatabase() {
  Guard g(edbSessionMutex());
  if (fileName_.empty()) Fail("DatabaseFileName property is blank.");
  if (Connected()) Fail("CreateDatabase error. Database is connected.");
  TEdbDatabaseManager& m = edbGetDatabaseManager(fileName_, TStoreMode::Container, fileMode_, readOnly_, inMemory_);
  try {
    // Connects without fetching a store, creates the file, then disconnects and releases the
    // manager on both success and failure.
    m.ConnectDatabase(this, false);
    m.CreateDatabase(this);
  } catch (...) {
    m.DisconnectDatabase(this);
    edbReleaseDatabaseManager(&m);
    throw;
  }
  m.DisconnectDatabase(this);
  edbReleaseDatabaseManager(&m);
}

void TEdbDatabase::SetDatabaseFileName(const std::string& name) {
  Guard g(edbSessionMutex());
  if (name == fileName_) return;
  // Changing the file name closes the database and clears any directory taken from the old name.
  DoClose();
  fileName_ = name;
  directory_.clear();
}

void TEdbDatabase::SetDatabaseName(const std::string& name) {
  Guard g(edbSessionMutex());
  // Error 1080 when this database is connected, or when another connected database in the session
  // has the same name and the two do not both share handles.
  if (Connected()) throw ETblException::Create(1080, componentName_);
  if (session_) {
    for (TEdbDatabase* other : session_->Databases())
      if (other != this && other->Connected() && SameText(other->databaseName_, name) &&
          !(handleShared_ && other->handleShared_))
        throw ETblException::Create(1080, componentName_);
  }
  databaseName_ = name;
  directory_.clear();
}

void TEdbDatabase::SetSessionName(const std::string& name) {
  Guard g(edbSessionMutex());
  if (Connected()) throw ETblException::Create(1080, componentName_);
  sessionName_ = name;
  // The database joins the first session whose name matches, with an empty name meaning "Default";
  // when none matches it keeps its current session list.
  for (TEdbSession* s : Engine().sessions) {
    if (SameText(s->SessionName(), name.empty() ? "Default" : name)) {
      if (session_) session_->RemoveDatabase(this);
      session_ = s;
      s->AddDatabase(this);
      break;
    }
  }
}

void TEdbDatabase::SetInMemory(bool v) {
  Guard g(edbSessionMutex());
  if (Connected()) throw ETblException::Create(1080, componentName_);
  inMemory_ = v;
}

void TEdbDatabase::SetKeepConnection(bool v) {
  Guard g(edbSessionMutex());
  keepConnection_ = v;
  // Turning the flag off closes a connection that has no references and no attached tables.
  if (!v && Connected() && refCount_ == 0 && datasets_.empty()) DoClose();
}

// A failing check is reported as not encrypted.
bool TEdbDatabase::Encrypted() const {
  if (fileName_.empty()) return false;
  try {
    return IsEncrypted(fileName_);
  } catch (...) {
    return false;
  }
}

// --- database managers --------------------------------------------------------------------------

TEdbDatabaseManager::TEdbDatabaseManager(std::string key, TStoreMode mode, TDatabaseFileMode fileMode, bool readOnly,
                                         bool inMemory)
    : key_(std::move(key)), storeMode_(mode), fileMode_(fileMode), readOnly_(readOnly), inMemory_(inMemory) {}

TEdbDatabaseManager::~TEdbDatabaseManager() {
  // Only a container store that is not held in memory has a handle to close.
  if (storeMode_ == TStoreMode::Container && !inMemory_ && store_) TPFSManager::Instance().ClosePFSHandle(key_);
}

// Hands over the password of the first non-temporary database whose name or file name equals the
// manager key, or an empty one.
std::string TEdbDatabaseManager::HandOffPassword() const {
  for (TEdbDatabase* db : databases_)
    if (!db->Temporary() && (SameText(db->DatabaseName(), key_) || SameText(db->DatabaseFileName(), key_)))
      return db->Password();
  return {};
}

void TEdbDatabaseManager::ConnectDatabase(TEdbDatabase* db, bool fetchStore) {
  if (std::find(databases_.begin(), databases_.end(), db) != databases_.end()) return;
  // The first database sets read-only, in-memory and file mode; later ones become read-only if the
  // manager is, and in container mode must agree on in-memory.
  if (databases_.empty()) {
    readOnly_ = db->ReadOnly();
    inMemory_ = db->InMemory() || storeMode_ == TStoreMode::Memory;
    fileMode_ = db->DatabaseFileMode();
  } else {
    if (readOnly_) db->ReadOnlyFromManager(true);
    if (storeMode_ == TStoreMode::Container && db->InMemory() != inMemory_)
      Fail("TEdbDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
  }
  databases_.push_back(db);
  // The store is fetched once per manager; later connections reuse it.
  if (!fetchStore || store_) return;
  bool ro = readOnly_;
  TPFSManager& pfs = TPFSManager::Instance();
  store_ = pfs.GetPFSHandle(key_, HandOffPassword(), fileMode_, inMemory_, ro, storeMode_);
  // A container store that comes back with ro set makes the whole manager read-only.
  if (storeMode_ == TStoreMode::Container && store_ && ro) readOnly_ = true;
}

void TEdbDatabaseManager::DisconnectDatabase(TEdbDatabase* db) {
  std::erase(databases_, db);
  // Datasets of the manager that use this database close.
  for (TEdbTable* t : std::vector<TEdbTable*>(datasets_))
    if (t->Database() == db) t->DatabaseClosing();
}

void TEdbDatabaseManager::RegisterDataset(TEdbTable* table) {
  if (std::find(datasets_.begin(), datasets_.end(), table) == datasets_.end()) datasets_.push_back(table);
  // Every table registered on a read-only manager is forced read-only.
  if (readOnly_) table->Info().ReadOnly = true;
}

void TEdbDatabaseManager::UnregisterDataset(TEdbTable* table) { std::erase(datasets_, table); }

// Table mode 3 uses a memory store under the same key unless the manager already is one; mode 4
// uses a temporary store in the system temp directory unless the manager is an in-memory
// container; other modes use the manager's store.
TAbstractPlainFileSystem* TEdbDatabaseManager::StoreFor(int tableMode) {
  TPFSManager& pfs = TPFSManager::Instance();
  bool ro = false;
  if (tableMode == 3) {
    if (storeMode_ == TStoreMode::Memory) return store_;
    return pfs.GetPFSHandle(key_, "", fileMode_, true, ro, TStoreMode::Memory);
  }
  if (tableMode == 4) {
    if (storeMode_ == TStoreMode::Container && inMemory_) return store_;
    return pfs.GetPFSHandle(std::filesystem::temp_directory_path().string() + "/", "", fileMode_, false, ro,
                            TStoreMode::Temporary);
  }
  return store_;
}

bool TEdbDatabaseManager::FileExists(const std::string& name) { return store_ && store_->FileExists(name); }

void TEdbDatabaseManager::CreateDatabase(TEdbDatabase* db) {
  // Refused while tables are attached; only container managers create a file, and they first check
  // that the parent directory exists.
  if (!datasets_.empty()) Fail("TEdbDatabaseManager.CreateDatabase - Some datasets are connected.");
  if (storeMode_ != TStoreMode::Container) return;
  const std::string& name = db->DatabaseFileName();
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(name, ec);
  const std::string dir = full.parent_path().string();
  if (!DirectoryExists(dir))
    Fail("TEdbDatabaseManager.CreateDatabase - Cannot create database file \"" + name + "\" as the directory \"" + dir +
         "\" does not exist");
  // The old store pointer is dropped before the file is created.
  store_ = nullptr;
  if (!TPFSManager::Instance().CreateDatabaseFile(name, HandOffPassword(), fileMode_, inMemory_))
    Fail("TEdbDatabaseManager.CreateDatabase - Cannot create database file \"" + name + "\"");
}

TEdbDatabaseManager& edbGetDatabaseManager(const std::string& key, TStoreMode mode, TDatabaseFileMode fileMode,
                                           bool readOnly, bool inMemory) {
  auto& e = Engine();
  Guard g(e.dbmMutex);
  // A manager is matched by its key or by the name of any database connected to it,
  // case-insensitively; the mode arguments are used only when a new manager is made.
  for (const auto& m : e.managers) {
    if (SameText(m->Key(), key)) return *m;
    for (TEdbDatabase* db : m->Databases())
      if (SameText(db->DatabaseName(), key)) return *m;
  }
  e.managers.push_back(std::make_unique<TEdbDatabaseManager>(key, mode, fileMode, readOnly, inMemory));
  return *e.managers.back();
}

void edbReleaseDatabaseManager(TEdbDatabaseManager* manager) {
  auto& e = Engine();
  Guard g(e.dbmMutex);
  // A manager still in use is kept; null is ignored.
  if (!manager || !manager->Unused()) return;
  std::erase_if(e.managers, [&](const auto& p) { return p.get() == manager; });
}

size_t edbDatabaseManagerCount() {
  auto& e = Engine();
  Guard g(e.dbmMutex);
  return e.managers.size();
}

// --- table managers -------------------------------------------------------------------------------

TEdbDataManager* edbGetDataManager(const std::string& tableName, TEdbDatabaseManager* dbm) {
  if (!dbm) Fail("edbGetDataManager - nil pointer to DatabaseManager.");
  auto& e = Engine();
  Guard g(e.tableMutex);
  // One data manager is shared per table name and manager key, both compared case-insensitively.
  for (const auto& t : e.tables)
    if (SameText(t->dm->TableName(), tableName) && SameText(t->dbm->Key(), dbm->Key())) return t->dm.get();
  auto entry = std::make_unique<TTableEntry>();
  TTableEntry* raw = entry.get();
  entry->dbm = dbm;
  // The store routes each access through the data manager's current store mode, with 0 before the
  // data manager exists; the captured entry pointer stays valid because the entry is heap-owned
  // and not moved.
  entry->store = std::make_unique<TRoutedTableStore>(
      [raw] { return raw->dm ? static_cast<int>(raw->dm->StoreMode()) : 0; },
      [raw](int mode) { return raw->dbm->StoreFor(mode); });
  entry->dm = std::make_unique<TEdbDataManager>(*entry->store, tableName);
  e.tables.push_back(std::move(entry));
  return raw->dm.get();
}

void edbReleaseDataManager(TEdbDataManager* dm) {
  auto& e = Engine();
  Guard g(e.tableMutex);
  // Kept while any dataset is connected; null is ignored.
  if (!dm || dm->DatasetCount() > 0) return;
  std::erase_if(e.tables, [&](const auto& t) { return t->dm.get() == dm; });
}

size_t edbDataManagerCount() {
  auto& e = Engine();
  Guard g(e.tableMutex);
  return e.tables.size();
}

// --- tables ------------------------------------------------------------------------------------------

TEdbTable::TEdbTable(std::string componentName, const void* owner) : owner_(owner) {
  SetName(std::move(componentName));
}

TEdbTable::~TEdbTable() {
  Guard g(edbSessionMutex());
  try {
    Close();
  } catch (...) {
  }
  DetachDatabase();
}

void TEdbTable::SetDatabaseName(const std::string& name) {
  CheckInactive();
  // Setting a database name clears the file name and the reverse, so one table names at most one
  // of the two.
  databaseName_ = name;
  if (!name.empty()) fileName_.clear();
}

void TEdbTable::SetDatabaseFileName(const std::string& name) {
  CheckInactive();
  fileName_ = name;
  if (!name.empty()) databaseName_.clear();
}

void TEdbTable::SetSessionName(const std::string& name) {
  CheckInactive();
  sessionName_ = name;
}

// An open data manager's header values win; otherwise the pending settings in info_ are reported.
bool TEdbTable::Encrypted() const { return dm_ ? dm_->Header().Encrypted != 0 : info_.Encrypted; }
void TEdbTable::SetEncrypted(bool v) { info_.Encrypted = v; }
TCompressionLevel TEdbTable::BLOBCompression() const {
  return dm_ ? static_cast<TCompressionLevel>(dm_->Header().BLOBCompression) : info_.BLOBCompression;
}
void TEdbTable::SetBLOBCompression(TCompressionLevel level) { info_.BLOBCompression = level; }
int32_t TEdbTable::BLOBBlockSize() const { return dm_ ? dm_->BLOBFileHeader().BlockSize : info_.BLOBBlockSize; }
void TEdbTable::SetBLOBBlockSize(int32_t size) { info_.BLOBBlockSize = size; }
void TEdbTable::SetInMemory(bool v) {
  CheckInactive();
  info_.InMemory = v;
}
void TEdbTable::SetCacheEnabled(bool v) {
  CheckInactive();
  info_.CacheEnabled = v;
}

// Changing read-only closes an active table first.
void TEdbTable::SetReadOnly(bool v) {
  if (Active()) Close();
  readOnly_ = v;
}

bool TEdbTable::AutoIndexes() const {
  if (!dm_) return autoIndexes_;
  int n = 0;
  for (int32_t i = 0; i < dm_->IndexCount(); ++i)
    if (dm_->IndexHeaderAt(i).Name.find('@') != std::string::npos) ++n;
  // More than one index with '@' in its name counts as auto indexes, since the auto-increment
  // index alone gives exactly one.
  return n > 1;
}

TEdbDatabase* TEdbTable::AttachDatabase() {
  if (database_) return database_;
  TEdbSession* session = &edbFindSession(sessionName_);
  // A named database found only in the default session is opened there, not in the table's own
  // session.
  if (!databaseName_.empty() && !session->FindDatabase(databaseName_) &&
      edbDefaultSession().FindDatabase(databaseName_))
    session = &edbDefaultSession();
  database_ = session->OpenDatabase(databaseName_, fileName_, owner_);
  // Each attach adds the table to the database's dataset list.
  database_->datasets_.push_back(this);
  return database_;
}

void TEdbTable::DetachDatabase() {
  if (!database_) return;
  TEdbDatabase* db = database_;
  database_ = nullptr;
  std::erase(db->datasets_, this);
  if (db->session_) db->session_->CloseDatabase(db);
}

TEdbDataManager* TEdbTable::OpenCursor() {
  Guard g(edbSessionMutex());
  // The table name is checked, then the database attached, the table registered with the manager,
  // and the data manager fetched and connected; any failure undoes these steps in reverse.
  if (TableName().empty()) Fail("TEdbDataset.OpenTable - table \"\" does not exist.");
  CheckTableName(TableName(), "TEdbDataset.OpenTable");
  TEdbDatabase* db = AttachDatabase();
  try {
    dbm_ = db->Manager();
    info_.ReadOnly = readOnly_;
    dbm_->RegisterDataset(this);
    manager_ = edbGetDataManager(TableName(), dbm_);
    TEdbOpenStatus st = manager_->ConnectDataset(&info_);
    // A wrong table password: ask again until accepted or cancelled.
    while (st == TEdbOpenStatus::InvalidPassword && passwordProvider_) {
      std::string pw;
      if (!passwordProvider_->AskTablePassword(TableName(), pw)) break;
      info_.Password = pw;
      st = manager_->ConnectDataset(&info_);
    }
    const std::string& t = TableName();
    // Fail never returns, so no case falls through to the next.
    switch (st) {
      case TEdbOpenStatus::Ok:
      case TEdbOpenStatus::AlreadyOpen: break;
      case TEdbOpenStatus::TableNotFound: Fail("TEdbDataset.OpenTable - table \"" + t + "\" does not exist.");
      case TEdbOpenStatus::InvalidPassword: Fail("TEdbDataset.OpenTable - invalid password.");
      case TEdbOpenStatus::FilesMissingOrLocked:
        Fail("TEdbDataset.OpenTable - table \"" + t + "\" does not exist or some files of table are missed or locked.");
      case TEdbOpenStatus::CorruptedBLOBHeaders:
        Fail("TEdbDataset.OpenTable - table \"" + t + "\" has a corrupted blob headers.");
      default: Fail("TEdbDataset.OpenTable - error.");
    }
    return manager_;
  } catch (...) {
    if (manager_) {
      edbReleaseDataManager(manager_);
      manager_ = nullptr;
    }
    if (dbm_) dbm_->UnregisterDataset(this);
    dbm_ = nullptr;
    DetachDatabase();
    throw;
  }
}

void TEdbTable::CloseCursor() {
  Guard g(edbSessionMutex());
  // manager_ is cleared before disconnecting, and the manager is released and the database
  // detached even when the disconnect throws.
  if (manager_) {
    TEdbDataManager* m = manager_;
    manager_ = nullptr;
    try {
      m->DisconnectDataset(&info_);
    } catch (...) {
      edbReleaseDataManager(m);
      if (dbm_) dbm_->UnregisterDataset(this);
      dbm_ = nullptr;
      DetachDatabase();
      throw;
    }
    edbReleaseDataManager(m);
  }
  if (dbm_) dbm_->UnregisterDataset(this);
  dbm_ = nullptr;
  DetachDatabase();
}

void TEdbTable::DatabaseClosing() {
  Guard g(edbSessionMutex());
  // The database is going away: forget it first so closing does not release
  // it a second time.
  TEdbDatabase* db = database_;
  database_ = nullptr;
  if (db) std::erase(db->datasets_, this);
  if (Active()) Close();
}

bool TEdbTable::Exists() {
  Guard g(edbSessionMutex());
  // An active table always exists; otherwise the database is attached only for the check of the
  // ".dat" file and detached again.
  if (Active()) return true;
  CheckTableName(TableName(), "TEdbTable.Exists");
  TEdbDatabase* db = AttachDatabase();
  bool found = false;
  try {
    found = db->Manager() && db->Manager()->FileExists(TableName() + ".dat");
  } catch (...) {
    DetachDatabase();
    throw;
  }
  DetachDatabase();
  return found;
}

void TEdbTable::CreateTable() {
  Guard g(edbSessionMutex());
  CheckInactive();
  CheckTableName(TableName(), "TEdbTable.CreateTable");
  TEdbDatabase* db = AttachDatabase();
  try {
    TEdbDatabaseManager* dbm = db->Manager();
    // The data manager is fetched only to create the table and is released on both success and
    // failure, and so is the database attachment.
    TEdbDataManager* dm = edbGetDataManager(TableName(), dbm);
    try {
      dm->CreateTable(FieldDefs, IndexDefinitions, info_.CacheHint, autoIndexes_, info_);
    } catch (...) {
      edbReleaseDataManager(dm);
      throw;
    }
    edbReleaseDataManager(dm);
  } catch (...) {
    DetachDatabase();
    throw;
  }
  DetachDatabase();
}

}  // namespace gl::edb
