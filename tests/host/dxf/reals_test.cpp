// Reals in the form the file gave them: read as the general parser reads them, a form kept
// exactly when writing the value with that many fraction digits gives the text back, and every
// text written reads back as the same double. Held against the C library's correctly rounded
// printf and strtod on values of every kind.
#include "dxf/reals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace khost::dxf::detail;
using khost::Group;
using khost::Point3;

namespace {

uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double valueOf(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::string fixed(double v, unsigned fraction) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(fraction), v);
    return buf;
}

std::string written(double v, unsigned fraction) {
    char buf[kRealWithFractionRoom];  // the room the writer may use, beyond what it gives
    char* end = putRealWithFraction(buf, v, fraction);
    return end ? std::string(buf, end) : "(none)";
}

// Values of the kinds drawings hold and of every other kind: coordinates of full precision,
// short decimals, integers, values next to powers of two, tiny and huge ones, random bits.
std::vector<double> samples() {
    std::mt19937_64 rnd(7);
    std::vector<double> out{0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 2.5, 1e-20, 3e-21, 4503599627370495.5,
                            4503599627370496.0, 9007199254740993.0, 1e300, 5e-324, HUGE_VAL, NAN};
    std::uniform_real_distribution<double> coordinate(-10000, 10000);
    std::uniform_int_distribution<int> digits(0, 9), exponent(-70, 60);
    for (int i = 0; i < 4000; ++i) {
        out.push_back(coordinate(rnd));
        out.push_back(valueOf(fixed(coordinate(rnd), static_cast<unsigned>(digits(rnd)))));
        out.push_back(std::ldexp(1.0, exponent(rnd)));
        out.push_back(std::nextafter(std::ldexp(1.0, exponent(rnd)), 0.0));
        out.push_back(std::nextafter(std::ldexp(1.0, exponent(rnd)), 1e308));
        out.push_back(std::ldexp(coordinate(rnd), exponent(rnd)));
        double any;
        uint64_t bits = rnd();
        std::memcpy(&any, &bits, sizeof any);
        out.push_back(any);
    }
    return out;
}

}  // namespace

// With each number of fraction digits the writer gives printf's correctly rounded text exactly
// when that text reads back as the value and the value is in the plain range, and nothing
// otherwise. Without 128-bit integers the digits are the same.
TEST(DxfReals, AValueIsWrittenWithItsFractionDigitsExactlyWhenThatReadsBack) {
    size_t writtenCount = 0, refused = 0;
    for (double v : samples()) {
        for (unsigned f = 1; f <= kMaxFractionDigits; ++f) {
            uint64_t digits = 0, portable = 0;
            const bool got = fractionDigits(v, f, &digits);
            ASSERT_EQ(got, fractionDigitsWithout128(v, f, &portable)) << v << " with " << f;
            if (got) {
                ASSERT_EQ(digits, portable) << v << " with " << f;
            }

            const std::string mine = written(v, f);
            const bool inRange = std::isfinite(v) && std::fabs(v) < 4503599627370496.0 &&
                                 (v == 0 || std::fabs(v) >= std::ldexp(1.0, -68));
            const std::string reference = inRange ? fixed(v, f) : "";
            const bool readsBack = inRange && bitsOf(valueOf(reference)) == bitsOf(v);
            // Its digits without the sign, the point and leading zeros: at most 19.
            std::string plain;
            for (char c : reference) {
                if (c >= '0' && c <= '9' && (c != '0' || !plain.empty())) plain += c;
            }
            const bool fits = plain.size() <= kMaxFractionDigits;
            if (readsBack && fits) {
                ASSERT_EQ(mine, reference) << "value " << v << " with " << f << " fraction digits";
                ++writtenCount;
            } else {
                ASSERT_EQ(mine, "(none)") << "value " << v << " with " << f << " fraction digits";
                ++refused;
            }
        }
    }
    EXPECT_GT(writtenCount, 100000u);
    EXPECT_GT(refused, 100000u);
}

// Every text is read as the general parser reads it; a plain decimal keeps its form exactly when
// the writer gives it back.
TEST(DxfReals, ATextIsReadAsStrtodReadsItAndKeepsItsFormWhenItComesBack) {
    std::vector<std::string> texts{"0.0",   "-0.0",  "0.000000", "1.50000", "-0.000250", "12345.678900",
                                   "1.000000000000000222", "0.1000000000000000055511151231257827",
                                   "123456789.123456789", "9999999999999999999.0", "0.0000000000000000001",
                                   "1", "1.", ".5", "00.5", "-00.5", "1e5", "1.5E+20", "  3.5", "3.5  ",
                                   "+7.25", "-", "", "1.2.3", "0x10", "nan", "inf", "12345678901234567890.5"};
    for (double v : samples()) {
        char buf[64];
        texts.push_back(std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr));
        for (unsigned f : {1u, 6u, 12u, 16u, 19u}) texts.push_back(fixed(v, f));
    }
    size_t kept = 0;
    for (const std::string& t : texts) {
        unsigned form = 99;
        const auto v = readReal(t, &form);
        char* end = nullptr;
        const double reference = std::strtod(t.c_str(), &end);
        const bool valid = !t.empty() && end == t.c_str() + t.size() && t.find_first_of("xX") == std::string::npos;
        const std::string trimmed = t.substr(0, t.find_last_not_of(' ') + 1);
        if (!v) {
            // What the reader refuses is no number, or one out of the double's range.
            EXPECT_TRUE(!valid || std::isinf(reference) || t.find_first_of(" +") != std::string::npos) << t;
            EXPECT_EQ(form, 0u) << t;
            continue;
        }
        if (valid && std::isnan(reference)) {
            EXPECT_TRUE(std::isnan(*v)) << t;
        } else if (valid) {
            EXPECT_EQ(bitsOf(*v), bitsOf(reference)) << t;
        }
        if (form != 0) {
            ++kept;
            EXPECT_EQ(written(*v, form), t) << "the form of " << t;
        } else {
            // No form: no plain decimal, or one the writer would not give back.
            const size_t point = t.find('.');
            if (point != std::string::npos && point + 1 < t.size() && t.size() - point - 1 <= kMaxFractionDigits) {
                EXPECT_NE(written(*v, static_cast<unsigned>(t.size() - point - 1)), t) << t;
            }
        }
    }
    EXPECT_GT(kept, 50000u);
}

// The forms kept in a group hold only for the value they were kept for: a copy of the group
// keeps them, a changed value or a value of another kind has none.
TEST(DxfReals, FormsHoldOnlyForTheValueTheyWereKeptFor) {
    RealForms forms;
    forms.of[0] = 3, forms.of[1] = 4, forms.of[2] = 1;
    Group point{10, Point3{1.5, 2.25, 0.0}};
    keepForms(point, forms);
    RealForms got = formsOf(point);
    EXPECT_EQ(got.of[0], 3);
    EXPECT_EQ(got.of[1], 4);
    EXPECT_EQ(got.of[2], 1);

    Group copy = point;
    EXPECT_TRUE(formsOf(copy).any()) << "a copy is the same value";
    std::get<Point3>(copy.value).z = -0.0;
    EXPECT_FALSE(formsOf(copy).any()) << "-0.0 is another value than 0.0";
    copy.value = Point3{1.5, 2.25, 0.0};
    EXPECT_TRUE(formsOf(copy).any()) << "the value read, set again";
    copy.value = 1.5;
    EXPECT_FALSE(formsOf(copy).any()) << "a lone real where the point was";
    copy.value = std::string("1.500");
    EXPECT_FALSE(formsOf(copy).any());

    Group real{40, 2.5};
    RealForms one;
    one.of[0] = 2;
    keepForms(real, one);
    EXPECT_EQ(formsOf(real).of[0], 2);
    for (double other : {2.5000000000000004, -2.5, 25.0, 0.0}) {
        real.value = other;
        EXPECT_FALSE(formsOf(real).any()) << other;
    }
    EXPECT_FALSE(formsOf(Group{40, 2.5}).any()) << "a group made by other code has none";
}

namespace {

std::string plainText(uint64_t m, unsigned fraction, bool negative) {
    std::string digits = std::to_string(m);
    if (digits.size() <= fraction) digits.insert(0, fraction + 1 - digits.size(), '0');
    digits.insert(digits.size() - fraction, ".");
    return (negative ? "-" : "") + digits;
}

}  // namespace

// The reader's estimate of a plain decimal, its digits divided by a power of ten in doubles, is
// two roundings from the value when the digits pass 2^53: such texts (17 to 19 digits, near
// powers of two, of both signs) are read as strtod reads them, and keep their form exactly when
// the writer gives the text back.
TEST(DxfReals, LongDecimalsAreReadAsStrtodReadsThemWhereverTheEstimateFalls) {
    std::mt19937_64 rnd(11);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
        const unsigned digits = 17 + static_cast<unsigned>(rnd() % 3);
        const uint64_t low = digits == 17 ? 10000000000000000ull : digits == 18 ? 100000000000000000ull
                                                                               : 1000000000000000000ull;
        const uint64_t m = low + rnd() % (9 * low);
        texts.push_back(plainText(m, 1 + static_cast<unsigned>(rnd() % (digits - 1)), (rnd() & 1) != 0));
    }
    for (int e = -40; e <= 50; ++e) {  // the values next to powers of two, where the steps halve
        const double p = std::ldexp(1.0, e);
        for (double v : {std::nextafter(p, 0.0), p, std::nextafter(p, 1e300)}) {
            for (unsigned f = 1; f <= kMaxFractionDigits; ++f) {
                const std::string t = fixed(v, f);
                if (t.size() <= kMaxFractionDigits + 1) texts.push_back(t);
            }
        }
    }
    size_t estimateOff = 0, kept = 0;
    for (const std::string& t : texts) {
        unsigned form = 99;
        const auto v = readReal(t, &form);
        ASSERT_TRUE(v) << t;
        const double reference = std::strtod(t.c_str(), nullptr);
        ASSERT_EQ(bitsOf(*v), bitsOf(reference)) << t;
        const size_t point = t.find('.');
        const unsigned fraction = static_cast<unsigned>(t.size() - point - 1);
        uint64_t m = 0;
        for (char c : t) {
            if (c >= '0' && c <= '9') m = m * 10 + static_cast<unsigned>(c - '0');
        }
        const double estimate = (t[0] == '-' ? -1.0 : 1.0) * (static_cast<double>(m) / std::pow(10.0, fraction));
        if (bitsOf(estimate) != bitsOf(reference)) ++estimateOff;
        const size_t significant = t.find_first_not_of("-0.");
        const bool plain = significant == std::string::npos ||
                           std::count_if(t.begin() + static_cast<std::ptrdiff_t>(significant), t.end(),
                                         [](char c) { return c != '.'; }) <= static_cast<std::ptrdiff_t>(kMaxFractionDigits);
        if (plain && written(reference, fraction) == t) {
            ASSERT_EQ(form, fraction) << t;
            ++kept;
        } else {
            ASSERT_EQ(form, 0u) << t;
        }
    }
    EXPECT_GT(estimateOff, 1000u) << "the texts reach the estimate's misses";
    EXPECT_GT(kept, 2000u);
}

// Where the decimals of a fraction are coarser than the doubles' steps, the writer takes the
// digits in floating point: |v| 10^f rounded may be one above the digits, which it then finds
// below it. Held against printf, with the cases where the product rounds above counted.
TEST(DxfReals, CoarseDigitsAreFoundNextToTheRoundedProduct) {
    std::mt19937_64 rnd(5);
    size_t productOff = 0, checked = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint64_t m = 1 + rnd() % (1ull << 53);
        const unsigned f = 1 + static_cast<unsigned>(rnd() % 15);
        const double v = std::strtod(plainText(m, f, (rnd() & 1) != 0).c_str(), nullptr);
        const int exponent = std::ilogb(v);  // v's step is 2^(exponent - 52)
        if (std::pow(10.0, -static_cast<double>(f)) <= std::ldexp(1.0, exponent - 52)) continue;  // not coarse
        const std::string reference = fixed(v, f);
        if (bitsOf(valueOf(reference)) != bitsOf(v)) continue;
        ASSERT_EQ(written(v, f), reference) << m << " with " << f;
        ++checked;
        const double product = std::fabs(v) * std::pow(10.0, f);
        if (static_cast<uint64_t>(product + 0.5) == m + 1) ++productOff;
    }
    EXPECT_GT(checked, 100000u);
    EXPECT_GT(productOff, 1000u) << "the product's misses are reached";
}

// The last digits of a text are read eight bytes at a time, those before them taken as zeros: a
// byte in them that is no digit, the bytes next to the digits among them, makes the text no plain
// decimal, and short texts are read as before. Zeros of either sign keep their form.
TEST(DxfReals, TheLastDigitsAreCheckedEveryOne) {
    const struct {
        const char* text;
        bool number;
        unsigned form;
    } cases[] = {
        {"1.234567x", false, 0}, {"12.3456 7", false, 0}, {"-1.23456-", false, 0}, {"1.2345:6", false, 0},
        {"1.2345/6", false, 0},  {"1.23456\x80", false, 0}, {"9.87654321/", false, 0},
        {"1.2345678", true, 7},  {"1.234567", true, 6},   {"123456.1", true, 1},  {"0.0000001", true, 7},
        {"-12345.25", true, 2},  {"1234567.25", true, 2}, {"0.5", true, 1},        {"-0.000", true, 3},
        {"-0.0", true, 1},       {"0.00000000", true, 8}, {"1.0000000000000000", true, 16},
        {"12345678.123456789", true, 9}, {"3.50 ", true, 0}, {"1.5e3", true, 0},
    };
    for (const auto& c : cases) {
        unsigned form = 99;
        const auto v = readReal(c.text, &form);
        ASSERT_EQ(v.has_value(), c.number) << c.text;
        EXPECT_EQ(form, c.form) << c.text;
        if (!v) continue;
        EXPECT_EQ(bitsOf(*v), bitsOf(std::strtod(c.text, nullptr))) << c.text;
        if (form != 0) {
            EXPECT_EQ(written(*v, form), c.text);
        }
    }
}
