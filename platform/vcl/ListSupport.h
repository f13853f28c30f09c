#pragma once
// Helpers shared by the lists, string lists and INI files: ASCII case-insensitive comparison and
// an index-based quick sort that stays inside its range whatever the comparison answers.

#include <cstddef>
#include <string_view>

namespace vcl::detail {

inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares two texts byte by byte with ASCII letters folded to lower case (bytes of multi-byte
// UTF-8 characters compare as they stand): <0, 0 or >0.
inline int CompareTextAscii(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(FoldAscii(a[i]));
    unsigned char cb = static_cast<unsigned char>(FoldAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareTextAscii(a, b) == 0;
}

inline int CompareStrBytes(std::string_view a, std::string_view b) {
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Sorts the items at indexes L..R. Compare(i, j) compares the items now at i and j; Exchange(i, j)
// swaps them. The pivot is followed by index as items move. A comparison that is not a consistent
// order gives some order, never an index outside L..R.
template <typename Compare, typename Exchange>
void QuickSortIndexes(int L, int R, Compare&& Cmp, Exchange&& Swap) {
  while (L < R) {
    int I = L, J = R, P = L + (R - L) / 2;
    do {
      while (I < R && Cmp(I, P) < 0) ++I;
      while (J > L && Cmp(J, P) > 0) --J;
      if (I <= J) {
        if (I != J) {
          Swap(I, J);
          if (P == I)
            P = J;
          else if (P == J)
            P = I;
        }
        ++I;
        --J;
      }
    } while (I <= J);
    // Recurse into the smaller part, loop over the larger: the stack stays logarithmic.
    if (J - L < R - I) {
      if (L < J) QuickSortIndexes(L, J, Cmp, Swap);
      L = I;
    } else {
      if (I < R) QuickSortIndexes(I, R, Cmp, Swap);
      R = J;
    }
  }
}

}  // namespace vcl::detail
