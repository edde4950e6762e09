// Real numbers of drawing files in the form the file gave them (dxf/reals.h).
#include "dxf/reals.h"

#include "dxf/text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace khost::dxf::detail {

namespace {

constexpr uint64_t kPow10[kMaxFractionDigits + 1] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull,
    1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
    1000000000000000000ull, 10000000000000000000ull};
// Powers of ten a double holds exactly.
constexpr double kPow10d[kMaxFractionDigits + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
                                                    1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13,
                                                    1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The 128-bit product of two 64-bit numbers, as two halves.
struct Product {
    uint64_t hi, lo;
};

// The product in 32-bit pieces, for targets without __int128 (the 32-bit builds).
Product productIn32(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return Product{p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
}

#if defined(__SIZEOF_INT128__)
Product product(uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return Product{static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
}
#else
Product product(uint64_t a, uint64_t b) { return productIn32(a, b); }
#endif

// fractionDigits with the product given.
template <Product (*multiply)(uint64_t, uint64_t)>
[[gnu::always_inline]] inline bool fractionDigitsWith(double v, unsigned fraction, uint64_t* digits) {
    const uint64_t bits = bitsOf(v);
    const unsigned exponent = static_cast<unsigned>(bits >> 52) & 0x7FF;
    uint64_t significand = bits & ((1ull << 52) - 1);
    if (exponent == 0) {
        if (significand != 0) return false;  // far below any plain decimal of 19 digits
        *digits = 0;
        return true;
    }
    // |v| = significand / 2^k: below 2^52, and at or above 2^-68, where 19 fraction digits still
    // reach.
    if (exponent >= 1075 || exponent < 1075 - 120 || fraction > kMaxFractionDigits) return false;
    significand |= 1ull << 52;
    const unsigned k = 1075 - exponent;
    const uint64_t scale = kPow10[fraction];
    // |v| * 10^fraction = (p.hi * 2^64 + p.lo) / 2^k: its integer part, and the rest below 2^k
    // in halves (the high half 0 for k up to 64).
    const Product p = multiply(significand, scale);
    uint64_t floor, restHi, restLo;
    if (k < 64) {
        if ((p.hi >> k) != 0) return false;
        floor = (p.hi << (64 - k)) | (p.lo >> k);
        restHi = 0;
        restLo = p.lo & ((1ull << k) - 1);
    } else {
        floor = p.hi >> (k - 64);
        restHi = p.hi & ((1ull << (k - 64)) - 1);
        restLo = p.lo;
    }
    if (floor >= kPow10[kMaxFractionDigits]) return false;  // more digits than a form holds
    // Rounded to the nearest integer, a tie to the even one (as printf rounds): the rest against
    // half of 2^k.
    int order;  // the rest against the half: -1 below, 0 equal, 1 above
    if (k <= 64) {
        const uint64_t half = 1ull << (k - 1);
        order = restLo < half ? -1 : restLo > half ? 1 : 0;
    } else {
        const uint64_t half = 1ull << (k - 65);  // its high half; the low half is 0
        order = restHi < half ? -1 : restHi > half || restLo != 0 ? 1 : 0;
    }
    const bool up = order > 0 || (order == 0 && (floor & 1) != 0);
    if (up && floor + 1 == kPow10[kMaxFractionDigits]) return false;
    // The decimal (floor + up) / 10^fraction reads back as v when it lies strictly within half
    // the gap to v's neighbour on its side: its distance from v, in units of 2^-k / 10^fraction,
    // below half of 10^fraction. The gap below a power of two is half the gap above it.
    uint64_t distance;
    if (!up) {
        if (restHi != 0) return false;
        distance = restLo;
    } else if (k < 64) {
        distance = (1ull << k) - restLo;
    } else {
        // 2^k - rest, when it fits 64 bits: the rest's high half all ones below 2^(k-64).
        if (restHi != (1ull << (k - 64)) - 1 || restLo == 0) return false;
        distance = ~restLo + 1;
    }
    const bool narrowBelow = !up && significand == (1ull << 52);
    if (distance > (scale - 1) >> (narrowBelow ? 2 : 1)) return false;
    *digits = floor + (up ? 1 : 0);
    return true;
}

// Where each floating-point operation rounds to double once (every target but x87 arithmetic),
// m / 10^fraction is the double nearest the decimal for m up to 2^53.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
constexpr bool kRoundsOnce = true;
#else
constexpr bool kRoundsOnce = false;
#endif

// The decimals of `fraction` fraction digits lie farther apart than the doubles at v (10^-fraction
// above v's step 2^-k): then one of them at most reads back as v, and it lies strictly within
// half a step of v, so the digits of v are those of the one decimal that reads back as v.
bool coarseFraction(double v, unsigned fraction) {
    const unsigned exponent = static_cast<unsigned>(bitsOf(v) >> 52) & 0x7FF;
    if (exponent == 0 || exponent >= 1075 || exponent < 1075 - 120) return false;
    const unsigned k = 1075 - exponent;
    return k >= 64 || kPow10[fraction] < (1ull << k);
}

// The value of the eight digits in v, bytes of a text in the order they are read, when all
// eight are digits.
[[gnu::always_inline]] inline bool eightDigitsOf(uint64_t v, uint64_t* value) {
    if ((((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) !=
         0x3333333333333333ull))
        return false;
    v -= 0x3030303030303030ull;
    v = v * 10 + (v >> 8);
    *value = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
              (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
             32;
    return true;
}

// The value of eight digits at p, when all eight are digits.
bool eightDigits(const char* p, uint64_t* value) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);  // little-endian, as on every target this builds for
    return eightDigitsOf(v, value);
}

// The plain decimal of s: its digits as one number, its fraction digits and its sign; false
// for any other text. Digits beyond the 19th only make the text no plain decimal, so the sum
// may wrap on the way.
bool plainDecimal(std::string_view s, uint64_t* digits, unsigned* fraction, bool* negative) {
    const char* p = s.data();
    const char* const end = p + s.size();
    const bool minus = p != end && *p == '-';
    if (minus) ++p;
    if (p == end) return false;
    uint64_t m = 0;
    size_t whole = 0;  // integer digits that count: a lone 0 does not
    if (*p == '0') {
        ++p;
    } else {
        const char* const wholeStart = p;
        while (p != end && static_cast<unsigned>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0');
        whole = static_cast<size_t>(p - wholeStart);
        if (whole == 0) return false;
    }
    if (p == end || *p != '.') return false;
    const char* const start = ++p;
    for (uint64_t eight; end - p >= 8 && eightDigits(p, &eight); p += 8) m = m * 100000000u + eight;
    // Fewer than eight digits left: the last eight bytes of the text read at once, those before
    // the rest taken as zeros.
    const size_t rest = static_cast<size_t>(end - p);
    if (rest > 0 && rest < 8 && s.size() >= 8) {
        uint64_t v;
        std::memcpy(&v, end - 8, sizeof v);
        const uint64_t before = (1ull << (8 * (8 - rest))) - 1;  // the low bytes, read first
        uint64_t value;
        if (eightDigitsOf((v & ~before) | (0x3030303030303030ull & before), &value)) {
            m = m * kPow10[rest] + value;
            p = end;
        }
    }
    while (p != end && static_cast<unsigned>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    const size_t count = static_cast<size_t>(p - start);
    if (p != end || count == 0 || whole + count > kMaxFractionDigits) return false;
    *digits = m;
    *fraction = static_cast<unsigned>(count);
    *negative = minus;
    return true;
}

// The general form: blanks and a plus sign allowed.
std::optional<double> generalReal(std::string_view s) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty()) return v;
    return parseReal(s);
}

// The eight digits of x (below 10^8), as they are stored at once: in each 32-bit half four
// digits, then in each 16-bit quarter two, then in each byte one.
[[gnu::always_inline]] inline uint64_t eightDigitBytes(uint32_t x) {
    uint64_t v = (x / 10000) | (static_cast<uint64_t>(x % 10000) << 32);
    const uint64_t hundreds = (v * 10486) >> 20 & 0x0000007F0000007Full;  // each half / 100
    v = hundreds | ((v - hundreds * 100) << 16);
    const uint64_t tens = (v * 103) >> 10 & 0x000F000F000F000Full;  // each quarter / 10
    v = tens | ((v - tens * 10) << 8);
    return v + 0x3030303030303030ull;  // little-endian: the first digit in the lowest byte
}

uint64_t check(uint64_t x, uint64_t y, uint64_t z) {
    uint64_t h = x * 0x9E3779B97F4A7C15ull ^ y * 0xC2B2AE3D27D4EB4Full ^ z * 0x165667B19E3779F9ull;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return h >> 39;  // 25 bits
}

// The check of a group's value; false for a value that is no real or point.
bool valueCheck(const Group& g, uint64_t* c) {
    if (const auto* d = std::get_if<double>(&g.value)) {
        *c = check(bitsOf(*d), 0, 0);
        return true;
    }
    if (const auto* p = std::get_if<Point3>(&g.value)) {
        *c = check(bitsOf(p->x), bitsOf(p->y), bitsOf(p->z));
        return true;
    }
    return false;
}

bool exactDigits(double v, unsigned fraction, uint64_t* digits) {
    return fractionDigitsWith<product>(v, fraction, digits);
}

// The value of the plain decimal s (digits m, `fraction` fraction digits) when the quotient
// estimate was not it. The estimate is within two roundings of the value, so the value is mostly
// one of its neighbours; a neighbour whose `fraction` digits are m, strictly within half its gap,
// is the double nearest the text, and so the general parser's value. Else the general parser.
[[gnu::noinline]] std::optional<double> nearbyReal(std::string_view s, double estimate, uint64_t m, unsigned fraction,
                                                   unsigned* form) {
    uint64_t back = 0;
    const uint64_t bits = bitsOf(estimate);
    if ((bits & 0x7FFFFFFFFFFFFFFFull) != 0 && ((bits >> 52) & 0x7FF) < 0x7FE) {
        // Finite and not zero: one step away from zero and one towards it.
        for (uint64_t neighbour : {bits + 1, bits - 1}) {
            double u;
            std::memcpy(&u, &neighbour, sizeof u);
            if (exactDigits(u, fraction, &back) && back == m) {
                *form = fraction;
                return u;
            }
        }
    }
    auto exact = generalReal(s);
    if (exact && exactDigits(*exact, fraction, &back) && back == m) *form = fraction;
    return exact;
}

}  // namespace

bool fractionDigits(double v, unsigned fraction, uint64_t* digits) {
    return fractionDigitsWith<product>(v, fraction, digits);
}

bool fractionDigitsWithout128(double v, unsigned fraction, uint64_t* digits) {
    return fractionDigitsWith<productIn32>(v, fraction, digits);
}

std::optional<double> readReal(std::string_view s, unsigned* form) {
    *form = 0;
    uint64_t m = 0;
    unsigned fraction = 0;
    bool negative = false;
    if (!plainDecimal(s, &m, &fraction, &negative)) return generalReal(s);
    // m / 10^fraction in doubles: the value itself for m up to 2^53 where each operation rounds
    // once, and then its form is the text's when the text's fraction digits are coarser than the
    // double's steps. Otherwise within an ulp or two of the value: taken only when the exact
    // check gives the digits back, which proves it the double nearest the text.
    double v = static_cast<double>(m) / kPow10d[fraction];
    if (negative) v = -v;
    if (kRoundsOnce && m <= (1ull << 53) && (m == 0 || coarseFraction(v, fraction))) {
        *form = fraction;
        return v;
    }
    uint64_t back = 0;
    if (exactDigits(v, fraction, &back) && back == m) {
        *form = fraction;
        return v;
    }
    return nearbyReal(s, v, m, fraction, form);
}

// The digits of |v| with `fraction` fraction digits as fractionDigits gives them, taken in
// floating point where one decimal at most of that many fraction digits reads back as v, and
// checked there: c / 10^fraction rounded once is v. Such a c is the one: the open interval of
// values that read as v is at most v's step 2^-k wide, narrower than the decimals' spacing, and
// no decimal of `fraction` digits can be a tie between two doubles (c 2^(k+1) = odd 10^fraction
// has no solution for k >= fraction, which coarseness gives), so the check is strict. It is also
// the nearest such decimal to v, as fractionDigits takes it: a nearer one on the other side
// would lie less than 2^-k from it. |v| 10^fraction in doubles is within a rounding of the
// digits, and adding the half rounds up again near 2^53: the digits are mostly the rounded
// product, else often the number below it (for a fifth of random decimals below 2^53).
// Anything else goes to the exact check, which gives the same digits.
[[gnu::always_inline]] inline bool digitsOf(double v, unsigned fraction, uint64_t* digits) {
    if ((bitsOf(v) << 1) == 0) {  // zero, of either sign
        *digits = 0;
        return true;
    }
    if (kRoundsOnce && coarseFraction(v, fraction)) {
        const double a = std::fabs(v);
        const double scale = kPow10d[fraction];
        const double scaled = a * scale;
        if (scaled < 9007199254740991.0) {  // 2^53 - 1: the candidates are doubles exactly
            const uint64_t m = static_cast<uint64_t>(scaled + 0.5);
            if (static_cast<double>(m) / scale == a) {
                *digits = m;
                return true;
            }
            if (m != 0 && static_cast<double>(m - 1) / scale == a) {
                *digits = m - 1;
                return true;
            }
        }
    }
    return exactDigits(v, fraction, digits);
}

char* putRealWithFraction(char* out, double v, unsigned fraction) {
    uint64_t m = 0;
    if (fraction == 0 || fraction > kMaxFractionDigits || !digitsOf(v, fraction, &m)) return nullptr;
    if (bitsOf(v) >> 63) *out++ = '-';
    // All 20 digits of m, zeros in front; then the integer part without leading zeros (one at
    // least), the point and the fraction, each copied in a fixed size and the next laid over
    // what the copy wrote too much.
    char digits[48];
    std::memset(digits + 24, 0, 24);  // read by the copies below, beyond the digits
    constexpr uint64_t kZeros = 0x3030303030303030ull;
    uint64_t parts[3] = {kZeros, kZeros, 0};
    if (m < 100000000u) {
        parts[2] = eightDigitBytes(static_cast<uint32_t>(m));
    } else {
        const uint64_t upper = m / 100000000u;
        parts[2] = eightDigitBytes(static_cast<uint32_t>(m % 100000000u));
        if (upper < 100000000u) {
            parts[1] = eightDigitBytes(static_cast<uint32_t>(upper));
        } else {
            parts[1] = eightDigitBytes(static_cast<uint32_t>(upper % 100000000u));
            parts[0] = eightDigitBytes(static_cast<uint32_t>(upper / 100000000u));
        }
    }
    std::memcpy(digits, parts, sizeof parts);  // 24 digits, the first four zeros
    const char* const last = digits + 24;
    const unsigned bits = m == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(m));
    const unsigned guess = bits * 1233 >> 12;  // the digits of m, or one fewer
    const unsigned size = m == 0 ? 0 : guess + (m >= kPow10[guess] ? 1 : 0);
    const unsigned whole = size > fraction ? size - fraction : 1;
    std::memcpy(out, last - fraction - whole, 24);
    out += whole;
    *out++ = '.';
    std::memcpy(out, last - fraction, 24);
    return out + fraction;
}

void keepForms(Group& g, const RealForms& forms) {
    uint64_t c = 0;
    if (!forms.any() || !valueCheck(g, &c)) {
        std::memset(g.fileForm, 0, sizeof g.fileForm);
        return;
    }
    const uint64_t packed =
        forms.of[0] | (uint64_t{forms.of[1]} << 5) | (uint64_t{forms.of[2]} << 10) | (c << 15);
    static_assert(sizeof g.fileForm == 5, "forms and check in 40 bits");
    const uint32_t low = static_cast<uint32_t>(packed);
    std::memcpy(g.fileForm, &low, 4);  // little-endian, as the bytes are read back
    g.fileForm[4] = static_cast<uint8_t>(packed >> 32);
}

RealForms formsOf(const Group& g) {
    uint32_t low;
    std::memcpy(&low, g.fileForm, 4);
    const uint64_t packed = low | uint64_t{g.fileForm[4]} << 32;
    RealForms forms;
    uint64_t c = 0;
    if ((packed & 0x7FFF) == 0 || !valueCheck(g, &c) || (packed >> 15) != c) return forms;
    forms.of[0] = static_cast<uint8_t>(packed & 31);
    forms.of[1] = static_cast<uint8_t>((packed >> 5) & 31);
    forms.of[2] = static_cast<uint8_t>((packed >> 10) & 31);
    return forms;
}

}  // namespace khost::dxf::detail
