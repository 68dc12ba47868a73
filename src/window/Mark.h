#pragma once
// The state of one checklist step.

#include <QHashFunctions>

#include <array>

enum class Mark { todo, now, done, failed };

// Download, check and copy, in that order.
using Marks = std::array<Mark, 3>;

inline size_t qHash(Mark mark, size_t seed = 0) { return ::qHash(int(mark), seed); }
