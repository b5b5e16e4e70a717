#pragma once

namespace qb {

// The player's entry: builds every process-wide service, runs the start-up sequence and the event
// loop. Answers the process exit code.
int quillbeamMain(int argc, char* argv[]);

} // namespace qb
