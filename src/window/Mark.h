#pragma once
// The state of one checklist step.

#include <QHashFunctions>

#include <array>
#include <cstddef>

enum class Mark { todo, now, done, failed };

// The checklist's steps: download, check and copy, in that order.
inline constexpr std::size_t checklistSteps = 3;

using Marks = std::array<Mark, checklistSteps>;

inline size_t qHash(Mark mark, size_t seed = 0) { return ::qHash(int(mark), seed); }
