// Creation of the issue's tables. Windows see only gl::TDataSet; the .mti
// engine (TMiniTable) stands behind them, decided here, once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dataset/dataset.h"

namespace gl::app {

using TIssueTableFactory = std::function<std::unique_ptr<TDataSet>(const std::string& name, const std::string& fileName)>;

// A closed table component named name (the prefix of its error messages)
// over the table file fileName (relative names resolve against the current
// directory when the table is opened). It opens read-only: the viewer never
// writes the issue, which may lie in a folder the user cannot write, and a
// writable open and close would change the files (the modification counter).
std::unique_ptr<TDataSet> NewIssueTable(const std::string& name, const std::string& fileName);

// Replaces the factory (tests put in-memory tables behind the windows);
// an empty function restores the default.
void SetIssueTableFactory(TIssueTableFactory factory);

}  // namespace gl::app
