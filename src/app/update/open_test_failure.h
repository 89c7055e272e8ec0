// Why a generation's open test failed. The update skips such a generation
// without a word, as the program does; a report of the run (gltool update)
// says why, in terms of what the user can mend: a wrong database password, a
// missing table or a damaged file.
#pragma once

#include <string>

#include "app/update/driver.h"

namespace gl::app::update {

// For a summary with status kOpenTestFailed: looks at the generation's files
// again (the container's header only, never writing) and names the cause,
// with the engine's message where it tells more. Windows-1252, like the
// summary's texts.
std::string ExplainOpenTestFailure(const GenerationSummary& summary, const std::string& databasePassword);

}  // namespace gl::app::update
