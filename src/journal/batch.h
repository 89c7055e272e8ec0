// TBatch: joins the transactions of everything inside it into one commit.
//
// A unit reaching a commit point while a batch is open joins the batch
// instead of committing. When the outermost batch commits, every unit that
// joined commits as one: one unit commits on its own; several write a
// super-journal naming their journals, record its name in each journal, sync
// their files and remove the super-journal, which is the commit point (a
// member journal is hot only while the super-journal it names exists). A
// failure before the commit point rolls every unit back; one after it (the
// removal could not be made durable) raises ECommitUnconfirmed: the change
// is in.
// Batches nest; only the outermost one commits and syncs.
//
// A batch fails when an error happens inside it, even one that its code
// catches and swallows (a unit's failed write, an inner batch left by an
// exception): its commit then rolls every unit back and raises. An outermost
// batch destroyed without Commit rolls back as well.
//
// The open batch is per thread.
#pragma once

#include <memory>
#include <string>

namespace gl::journal {

class TJournal;

class TBatch {
 public:
  TBatch();
  ~TBatch();
  TBatch(const TBatch&) = delete;
  TBatch& operator=(const TBatch&) = delete;

  // Outermost: commits every unit that joined (raises, after rolling them
  // back, when that fails or the batch failed). Inner: nothing yet.
  void Commit();

  static bool Active();
  static void Join(std::shared_ptr<TJournal> unit);
  // Marks the open batch failed with this message.
  static void Fail(const std::string& message);
  // A new name for a super-journal, "gl-<16 hex digits>.super-journal"; it
  // lies in the folder of its members (one folder: a batch whose units lie
  // in several folders does not commit).
  static std::string SuperJournalNameFor();

 private:
  bool outer_;
  int uncaught_;
  bool done_ = false;
};

}  // namespace gl::journal
