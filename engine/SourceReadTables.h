#pragma once

// The layout of the reader's kernel table, shared by the build step (which fills the table) and
// the reader (which walks it).

namespace qv
{
inline constexpr int tableStepsPerZero = 1024; // read-kernel entries per sinc zero crossing
inline constexpr int tableZeros = 8;           // the read kernel ends at its 8th zero crossing

/** Fills the tables of the readers, once per process; a build calls it so that readers on the
    audio thread find them ready. Any thread. */
void prepareReadTables() noexcept;
} // namespace qv
