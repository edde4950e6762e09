// Reals in the form the file gave them: read as the general parser reads them, a form kept
// exactly when writing the value with that many fraction digits gives the text back, and every
// text written reads back as the same double. Held against the C library's correctly rounded
// printf and strtod on values of every kind.
#include "dxf/reals.h"

#include <gtest/gtest.h>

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
    char buf[kRealWithFractionRoom];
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
