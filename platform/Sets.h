// Small sets of enumeration members held as bit masks: member n is bit n.
// Form files store them by member name; in memory they are as wide as the
// Bits type says (8 bits for up to eight members, 16 for up to sixteen).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace vyn {

template <typename E, typename Bits>
class TSet {
  static_assert(std::is_enum_v<E>, "a set holds members of an enumeration");
  static_assert(std::is_unsigned_v<Bits> && !std::is_same_v<Bits, bool>,
                "a set is stored in an unsigned integer");

 public:
  using Member = E;
  using BitsType = Bits;
  // The number of members a set of this width can hold.
  static constexpr int kCapacity = static_cast<int>(sizeof(Bits) * 8);

  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> members) {
    for (E member : members) Include(member);
  }
  // The set whose bit mask is bits.
  static constexpr TSet FromBits(Bits bits) {
    TSet set;
    set.bits_ = bits;
    return set;
  }

  constexpr Bits ToBits() const { return bits_; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool Contains(E member) const { return (bits_ & Mask(member)) != 0; }
  constexpr TSet& Include(E member) {
    bits_ = static_cast<Bits>(bits_ | Mask(member));
    return *this;
  }
  constexpr TSet& Exclude(E member) {
    bits_ = static_cast<Bits>(bits_ & ~Mask(member));
    return *this;
  }

  // Union, intersection and difference.
  friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(static_cast<Bits>(a.bits_ | b.bits_)); }
  friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(static_cast<Bits>(a.bits_ & b.bits_)); }
  friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(static_cast<Bits>(a.bits_ & ~b.bits_)); }
  friend constexpr bool operator==(TSet a, TSet b) = default;

 private:
  static constexpr Bits Mask(E member) {
    const auto bit = static_cast<unsigned>(member);
    return bit < static_cast<unsigned>(kCapacity) ? static_cast<Bits>(Bits{1} << bit) : Bits{0};
  }
  Bits bits_ = 0;
};

}  // namespace vyn
