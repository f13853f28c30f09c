/*
 * Keeps a set of enumerators as one bit per ordinal, with Delphi-style operators: + joins, -
 * removes and * intersects. Single-member calls pass through Valid, so an enumerator outside the
 * set's range is ignored or reported absent. Iteration walks the bit positions and skips the clear
 * ones.
 */
#pragma once
// Sets of an enumeration: a bit set indexed by the enumerators' ordinals.

#include <bitset>
#include <cstddef>
#include <initializer_list>

namespace vcl {

// Count must be above the highest ordinal to be stored: with Count 3, ordinals 0 to 2 fit.
template <typename Enum, std::size_t Count>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<Enum> items) {
    for (Enum e : items) Include(e);
  }

  static constexpr std::size_t Size() { return Count; }

  constexpr TSet& Include(Enum e) {
    // The test comes first because bitset::set throws for a position outside the set.
    if (Valid(e)) FBits.set(Ordinal(e));
    return *this;
  }
  constexpr TSet& Exclude(Enum e) {
    if (Valid(e)) FBits.reset(Ordinal(e));
    return *this;
  }
  constexpr bool Contains(Enum e) const { return Valid(e) && FBits.test(Ordinal(e)); }
  bool Empty() const { return FBits.none(); }
  std::size_t Cardinality() const { return FBits.count(); }
  void Clear() { FBits.reset(); }

  TSet operator+(const TSet& o) const { return FromBits(FBits | o.FBits); }
  // The complement covers just the Count bits, so no stray members appear.
  TSet operator-(const TSet& o) const { return FromBits(FBits & ~o.FBits); }
  TSet operator*(const TSet& o) const { return FromBits(FBits & o.FBits); }
  TSet& operator+=(const TSet& o) { FBits |= o.FBits; return *this; }
  TSet& operator-=(const TSet& o) { FBits &= ~o.FBits; return *this; }
  TSet& operator*=(const TSet& o) { FBits &= o.FBits; return *this; }
  TSet operator+(Enum e) const { TSet s = *this; return s.Include(e); }
  TSet operator-(Enum e) const { TSet s = *this; return s.Exclude(e); }
  bool operator==(const TSet& o) const { return FBits == o.FBits; }
  bool operator!=(const TSet& o) const { return FBits != o.FBits; }
  // Subset test, as Delphi's "<=".
  bool operator<=(const TSet& o) const { return (FBits & ~o.FBits).none(); }

  // The bits as an integer, bit n for ordinal n (only for sets of at most 64 members).
  unsigned long long ToBits() const { return FBits.to_ullong(); }
  // Bits from Count upwards are dropped: with Count 3, the value 10 (bits 1 and 3) keeps only bit
  // 1.
  static TSet FromInt(unsigned long long bits) { return FromBits(std::bitset<Count>(bits)); }

  // Iteration over the members in ordinal order.
  class iterator {
   public:
    // Skipping at once puts begin() on the first member; for an empty set it runs to Count and so
    // equals end().
    iterator(const TSet* s, std::size_t i) : FSet(s), FIndex(i) { Skip(); }
    Enum operator*() const { return static_cast<Enum>(FIndex); }
    iterator& operator++() { ++FIndex; Skip(); return *this; }
    // Compares positions only, so both iterators must come from the same set.
    bool operator!=(const iterator& o) const { return FIndex != o.FIndex; }
    bool operator==(const iterator& o) const { return FIndex == o.FIndex; }

   private:
    // The bound is tested before the bit, as bitset::test throws at Count. For members 1 and 3 of
    // 4 the index goes 1, 3, 4.
    void Skip() { while (FIndex < Count && !FSet->FBits.test(FIndex)) ++FIndex; }
    // Not owned: the set must outlive its iterators.
    const TSet* FSet;
    std::size_t FIndex;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, Count); }

 private:
  static constexpr std::size_t Ordinal(Enum e) { return static_cast<std::size_t>(e); }
  // A negative enumerator converts to a huge unsigned ordinal and so fails this test too.
  static constexpr bool Valid(Enum e) { return Ordinal(e) < Count; }
  static TSet FromBits(const std::bitset<Count>& b) { TSet s; s.FBits = b; return s; }
  std::bitset<Count> FBits;
};

}  // namespace vcl
