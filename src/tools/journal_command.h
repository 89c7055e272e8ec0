// gltool journal: look at, set aside or roll back a journal that recovery
// refused (see journal_command.cpp).
#pragma once

#include <string>
#include <vector>

#include "tools/command.h"

namespace gl::tool {

int RunJournal(const std::vector<std::string>& args);

inline constexpr Command kJournalCommand = {"journal", "an interrupted change's journal: show, discard, rollback",
                                            RunJournal};

}  // namespace gl::tool
