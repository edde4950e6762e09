// The builtins beyond the evaluator's core: each function's values and its refusals, as
// AutoLISP words them.
#include "khost/autolisp.h"
#include "khost/host.h"
#include "lisp_run.h"

#include <gtest/gtest.h>

namespace {

using khost::lisp::Interp;
using lisptest::check;

TEST(LispFunctions, Numbers) {
    Interp in;
    check(in, {
        {"(min)", "0"},
        {"(max)", "0"},
        {"(vl-load-com)", "nil"},
        {"(vl-load-com 1)", "; error: too many arguments"},
        {"(min 2)", "2"},
        {"(max 1 \"a\")", "; error: bad argument type: numberp: \"a\""},
        {"(sqrt 16)", "4.0"},
        {"(sqrt 2)", "1.41421"},
        {"(sqrt -1)", "; error: function undefined for argument: -1"},
        {"(sqrt \"4\")", "; error: bad argument type: numberp: \"4\""},
        {"(expt 2 10)", "1024"},
        {"(expt 2 31)", "-2147483648"},  // integers wrap
        {"(expt 2 -1)", "0"},
        {"(expt -1 -3)", "-1"},
        {"(expt 0 -1)", "; error: divide by zero"},
        {"(expt 2.0 3)", "8.0"},
        {"(expt 4 0.5)", "2.0"},
        {"(expt -8 0.5)", "; error: function undefined for argument: -8"},
        {"(exp 0)", "1.0"},
        {"(exp 1)", "2.71828"},
        {"(log 1)", "0.0"},
        {"(log 0)", "; error: function undefined for argument: 0"},
        {"(log -2.5)", "; error: function undefined for argument: -2.5"},
        {"(sin 0)", "0.0"},
        {"(cos 0)", "1.0"},
        {"(sin (/ pi 2))", "1.0"},
        {"(sin \"0\")", "; error: bad argument type: numberp: \"0\""},
        {"(cos)", "; error: too few arguments"},
        {"(atan 1)", "0.785398"},
        {"(atan 1 0)", "1.5708"},
        {"(atan -1 -1)", "-2.35619"},
        {"(atan)", "; error: too few arguments"},
        {"(distance '(0 0) '(3 4))", "5.0"},
        {"(distance '(0 0 0) '(1 2 2))", "3.0"},
        {"(distance '(0 0) '(3 4 12))", "5.0"},  // a 2D point: z left out
        {"(distance '(0) '(1 1))", "; error: bad argument type: 2D/3D point: (0)"},
        {"(distance nil '(1 1))", "; error: bad argument type: 2D/3D point: nil"},
        {"(distance '(0 0 0 0) '(1 1))", "; error: bad argument type: 2D/3D point: (0 0 0 0)"},
        {"(angle '(0 0) '(0 1))", "1.5708"},
        {"(angle '(0 0) '(0 -1))", "4.71239"},  // always 0 to 2 pi
        {"(angle '(1 1) '(1 1))", "0.0"},
        {"(polar '(1 1) 0 2)", "(3.0 1.0)"},
        {"(polar '(0 0 5) (/ pi 2) 1)", "(6.12323e-17 1.0 5.0)"},
        {"(polar '(0 0) \"a\" 1)", "; error: bad argument type: numberp: \"a\""},
        {"(zerop 0)", "T"},
        {"(zerop 0.0)", "T"},
        {"(zerop 0.1)", "nil"},
        {"(zerop 'a)", "; error: bad argument type: numberp: A"},
        {"(minusp -0.5)", "T"},
        {"(minusp 0)", "nil"},
        {"(minusp nil)", "; error: bad argument type: numberp: nil"},
        {"pi", "3.14159"},
        {"(equal '(1.0 2.0) '(1.0 2.0001) 0.001)", "T"},  // the fuzz reaches into lists
        {"(equal '(1.0 2.0) '(1.0 2.1) 0.001)", "nil"},
    });
}

// eq as AutoLISP documents it: a list is eq only to the same list, the conses setq shares;
// atoms that equal finds the same are eq.
TEST(LispFunctions, EqIsTheSameObject) {
    Interp in;
    check(in, {
        {"(setq f1 '(a b c) f2 '(a b c) f3 f2)", "(A B C)"},
        {"(eq f1 f3)", "nil"},  // the same elements, another list
        {"(eq f3 f2)", "T"},
        {"(equal f1 f3)", "T"},
        {"(eq (cdr f2) (cdr f3))", "T"},  // the shared tail
        {"(eq (cdr f1) (cdr f2))", "nil"},
        {"(eq f1 (list 'a 'b 'c))", "nil"},
        {"(eq '(1 . 2) '(1 . 2))", "nil"},
        {"(progn (setq p (cons 1 2)) (eq p p))", "T"},
        {"(eq (car f1) (car f2))", "T"},  // symbols
        {"(eq 'a 'b)", "nil"},
        {"(eq nil '())", "T"},
        {"(eq nil f1)", "nil"},
        {"(eq t t)", "T"},
        {"(eq 3 3)", "T"},
        {"(eq 2.5 2.5)", "T"},
        {"(eq 1 1.0)", "T"},  // as equal finds them
        {"(eq 1 2)", "nil"},
        {"(eq \"abc\" \"abc\")", "T"},
        {"(eq \"abc\" \"ABC\")", "nil"},
        {"(eq 1 '(1))", "nil"},
        {"(eq car car)", "T"},
        {"(eq car cdr)", "nil"},
        {"(eq 1)", "; error: too few arguments"},
        {"(eq 1 1 1)", "; error: too many arguments"},
    });
}

TEST(LispFunctions, Lists) {
    Interp in;
    check(in, {
        {"(caar '((1 2) 3))", "1"},
        {"(cdar '((1 2) 3))", "(2)"},
        {"(cadar '((1 2) 3))", "2"},
        {"(cadddr '(1 2 3 4 5))", "4"},
        {"(cddddr '(1 2 3 4 5))", "(5)"},
        {"(caddr '(1 2))", "nil"},
        {"(cadr 5)", "; error: bad argument type: consp 5"},
        {"(subst 'x 'b '(a b (c b) b))", "(A X (C B) X)"},  // the top level only
        {"(subst '(1) \"k\" '(\"k\" 2 . \"k\"))", "((1) 2 . \"k\")"},
        {"(subst 1 2 3)", "; error: bad argument type: listp 3"},
        {"(subst 1 2)", "; error: too few arguments"},
        {"(vl-remove 2 '(1 2 3 2))", "(1 3)"},
        {"(vl-remove \"a\" '(\"a\" (\"a\") \"b\"))", "((\"a\") \"b\")"},
        {"(vl-remove 1 '(1 . 2))", "; error: bad list: (1 . 2)"},
        {"(vl-position 'c '(a b c))", "2"},
        {"(vl-position \"b\" '(\"a\" \"b\"))", "1"},
        {"(vl-position 9 '(1 2))", "nil"},
        {"(vl-position 1 \"x\")", "; error: bad argument type: listp \"x\""},
        {"(vl-list* 1 2 '(3 4))", "(1 2 3 4)"},
        {"(vl-list* 1 2)", "(1 . 2)"},
        {"(vl-list* 1)", "1"},
        {"(vl-list*)", "; error: too few arguments"},
        {"(vl-list-length '(1 2 3))", "3"},
        {"(vl-list-length '(1 2 . 3))", "nil"},
        {"(vl-list-length nil)", "0"},
        {"(vl-list-length 5)", "; error: bad argument type: listp 5"},
        {"(vl-sort '(3 1 2) '<)", "(1 2 3)"},
        {"(vl-sort '(3 1 2 3 1) '<)", "(1 2 3)"},       // the same integer once
        {"(vl-sort '(2.0 1.0 2.0) '<)", "(1.0 2.0 2.0)"},  // reals are each their own
        {"(vl-sort '(\"b\" \"a\" \"b\") '<)", "(\"a\" \"b\" \"b\")"},
        {"(vl-sort '((1 3) (2 2) (3 1)) (function (lambda (a b) (< (cadr a) (cadr b)))))",
         "((3 1) (2 2) (1 3))"},
        {"(vl-sort '(3 1 2) (lambda (a b) t))", "(2 1 3)"},  // a comparison that always says
                                                            // yes stays inside the list
        {"(vl-sort nil '<)", "nil"},
        {"(vl-sort '(1 \"a\") '<)", "; error: bad argument type: numberp: 1"},  // (< "a" 1)
        {"(vl-sort '(1 . 2) '<)", "; error: bad list: (1 . 2)"},
        {"(vl-sort '(1 2) 'nosuch)", "; error: no function definition: NOSUCH"},
        {"(member 2 '(1 2 3 . 4))", "(2 3 . 4)"},
        {"(append '(1) '(2 . 3))", "; error: bad list: (2 . 3)"},
        {"(append)", "nil"},
        {"(length '(1 . 2))", "; error: bad list: (1 . 2)"},
        {"(length 5)", "; error: bad argument type: listp 5"},
        {"(reverse '(1 (2 3) 4))", "(4 (2 3) 1)"},
        {"(nth 1 '(1 . 2))", "nil"},
        {"(last '(1 2 . 3))", "2"},
        {"(mapcar '+ '(1 2 3) '(10 20 30 40))", "(11 22 33)"},
        {"(mapcar 'list nil)", "nil"},
        {"(apply '+ '(1 . 2))", "; error: bad list: (1 . 2)"},
    });
}

TEST(LispFunctions, ListTestsAndBits) {
    Interp in;
    check(in, {
        {"(vl-remove-if 'minusp '(1 -2 3 -4))", "(1 3)"},
        {"(vl-remove-if-not 'minusp '(1 -2 3 -4))", "(-2 -4)"},
        {"(vl-remove-if 'minusp 5)", "; error: bad argument type: listp 5"},
        {"(vl-member-if 'minusp '(1 -2 3))", "(-2 3)"},
        {"(vl-member-if 'minusp '(1 2))", "nil"},
        {"(vl-some '= '(1 2 3) '(3 2 1))", "T"},
        {"(vl-some '(lambda (x) (if (> x 1) (* x 10))) '(1 2 3))", "20"},
        {"(vl-some 'minusp nil)", "nil"},
        {"(vl-every 'numberp '(1 2.0))", "T"},
        {"(vl-every 'numberp '(1 \"a\"))", "nil"},
        {"(vl-every '= '(1 2) '(1 2 3))", "T"},  // as far as the shorter list
        {"(vl-every 'nosuch '(1))", "; error: no function definition: NOSUCH"},
        {"(acad_strlsort '(\"b\" \"a\" \"B\"))", "(\"B\" \"a\" \"b\")"},
        {"(acad_strlsort '(\"b\" 1))", "; error: bad argument type: stringp 1"},
        {"(vl-string-position 98 \"abcb\")", "1"},
        {"(vl-string-position 98 \"abcb\" 2)", "3"},
        {"(vl-string-position 98 \"abcb\" nil t)", "3"},
        {"(vl-string-position 122 \"abc\")", "nil"},
        {"(vl-string-position 65 \"\\201A\")", "nil"},  // a trail byte is no character
        {"(vl-consp '(1))", "T"},
        {"(vl-consp nil)", "nil"},
        {"(vl-symbolp 'a)", "T"},
        {"(vl-symbolp \"a\")", "nil"},
        {"(vl-symbol-name 'width)", "\"WIDTH\""},
        {"(vl-symbol-name 5)", "; error: bad argument type: symbolp 5"},
        {"(logand 12 10)", "8"},
        {"(logand)", "0"},
        {"(logior 12 3)", "15"},
        {"(logand 1 1.0)", "; error: bad argument type: fixnump: 1.0"},
        {"(~ 5)", "-6"},
        {"(lsh 1 4)", "16"},
        {"(lsh 16 -2)", "4"},
        {"(lsh -1 -28)", "15"},
        {"(lsh 1 40)", "0"},
        {"(gcd 12 18)", "6"},
        {"(gcd 0 5)", "; error: bad argument value: 0"},
    });
}

// A list's tail is shared, not copied: what cons, cdr and member give hold the same conses.
TEST(LispFunctions, ListsShareTheirTails) {
    Interp in;
    check(in, {
        {"(setq tail '(2 3) l (cons 1 tail))", "(1 2 3)"},
        {"(equal (cdr l) tail)", "T"},
        {"(setq m (member 2 l))", "(2 3)"},
        {"(setq l nil tail nil)", "nil"},
        {"m", "(2 3)"},  // still whole once the others are gone
        {"(progn (setq n nil) (repeat 10000 (setq n (cons 1 n))) (length n))", "10000"},
        {"(length (cdr n))", "9999"},
        {"(length n)", "10000"},
    });
}

TEST(LispFunctions, EvaluationAndPredicates) {
    Interp in;
    check(in, {
        {"(eval '(+ 1 2))", "3"},
        {"(eval 5)", "5"},
        {"(progn (setq v 'w w 7) (eval v))", "7"},
        {"(eval '(car 1))", "; error: bad argument type: consp 1"},
        {"(read \"(a . \\\"b\\\")\")", "(A . \"b\")"},
        {"(read \"12 13\")", "12"},
        {"(read \"\")", "nil"},
        {"(read)", "nil"},
        {"(read \"(1 2\")", "; error: malformed list on input"},
        {"(read 5)", "; error: bad argument type: stringp 5"},
        {"(boundp 'car)", "T"},
        {"(boundp 'w)", "T"},
        {"(boundp 'never-set)", "nil"},
        {"(boundp nil)", "nil"},
        {"(boundp t)", "T"},
        {"(boundp 5)", "; error: bad argument type: symbolp 5"},
    });
}

TEST(LispFunctions, Strings) {
    Interp in;
    check(in, {
        {"(strcase \"Hello, World 1\")", "\"HELLO, WORLD 1\""},
        {"(strcase \"Hello\" t)", "\"hello\""},
        {"(strcase \"Hello\" nil)", "\"HELLO\""},
        {"(strcase 'a)", "; error: bad argument type: stringp A"},
        {"(wcmatch \"Name\" \"N*\")", "T"},
        {"(wcmatch \"Name\" \"n*\")", "nil"},  // letters compare with their case
        {"(wcmatch \"Name\" \"name\")", "nil"},
        {"(wcmatch \"A12\" \"@##\")", "T"},
        {"(wcmatch \"LINE\" \"ARC,LINE\")", "T"},
        {"(wcmatch \"x*y\" \"x`*y\")", "T"},
        {"(wcmatch \"ab\" \"~a*\")", "nil"},
        {"(wcmatch \"b\" \"[a-c]\")", "T"},
        {"(wcmatch \"B\" \"[a-c]\")", "nil"},
        {"(wcmatch 1 \"*\")", "; error: bad argument type: stringp 1"},
        {"(vl-string-search \"lo\" \"hello hello\")", "3"},
        {"(vl-string-search \"lo\" \"hello hello\" 4)", "9"},
        {"(vl-string-search \"x\" \"hello\")", "nil"},
        {"(vl-string-search \"\" \"hello\")", "0"},
        {"(vl-string-search \"l\" \"hello\" -1)", "; error: bad argument value: -1"},
        {"(vl-string-search \"l\" \"hello\" 99)", "nil"},
        {"(vl-string-subst \"L\" \"l\" \"hello\")", "\"heLlo\""},  // the first only
        {"(vl-string-subst \"L\" \"l\" \"hello\" 3)", "\"helLo\""},
        {"(vl-string-subst \"L\" \"x\" \"hello\")", "\"hello\""},
        {"(vl-string-subst 1 \"x\" \"hello\")", "; error: bad argument type: stringp 1"},
        {"(vl-string-trim \" \\t\" \"  a b \\t\")", "\"a b\""},
        {"(vl-string-left-trim \" \" \"  a \")", "\"a \""},
        {"(vl-string-right-trim \" \" \"  a \")", "\"  a\""},
        {"(vl-string-trim \"ab\" \"abba\")", "\"\""},
        {"(vl-string-trim \"\" \" a \")", "\" a \""},
        {"(vl-string-trim \" \" 5)", "; error: bad argument type: stringp 5"},
        {"(vl-string-left-trim 'a \"a\")", "; error: bad argument type: stringp A"},
        {"(vl-princ-to-string 1 2)", "; error: too many arguments"},
        {"(vl-princ-to-string '(\"a\" 1.5 b))", "\"(a 1.5 B)\""},
        {"(vl-prin1-to-string '(\"a\" 1.5 b))", "\"(\\\"a\\\" 1.5 B)\""},
        {"(vl-prin1-to-string \"q\\\"\")", "\"\\\"q\\\\\\\"\\\"\""},
        {"(vl-string->list \"AB\")", "(65 66)"},
        {"(vl-string->list \"\")", "nil"},
        {"(vl-list->string '(72 105))", "\"Hi\""},
        {"(vl-list->string nil)", "\"\""},
        {"(vl-list->string '(72 \"i\"))", "; error: bad argument type: fixnump: \"i\""},
        {"(vl-list->string '(256))", "; error: bad argument value: 256"},
        {"(vl-filename-base \"c:\\\\acad\\\\plan.dwg\")", "\"plan\""},
        {"(vl-filename-base \"/a.b/plan\")", "\"plan\""},
        {"(vl-filename-base \"plan.tar.gz\")", "\"plan.tar\""},
        {"(vl-filename-extension \"/a.b/plan.DWG\")", "\".DWG\""},
        {"(vl-filename-extension \"/a.b/plan\")", "nil"},
        {"(vl-filename-extension \".profile\")", "nil"},
        {"(ascii \"ABC\")", "65"},
        {"(ascii \"\")", "0"},
        {"(ascii 65)", "; error: bad argument type: stringp 65"},
        {"(chr 65)", "\"A\""},
        {"(chr 0)", "\"\""},
        {"(chr 300)", "; error: bad argument value: 300"},
        {"(chr \"A\")", "; error: bad argument type: fixnump: \"A\""},
    });
}

// In a double-byte code page (949, the default) a lead byte and its trail byte are one
// character: a trail byte that reads as an ASCII letter is neither folded, found nor trimmed.
TEST(LispFunctions, DoubleByteCharactersStayWhole) {
    Interp in;
    check(in, {
        {"(strcase \"\\201a\\201Ab\")", "\"\x81" "a\x81" "AB\""},
        {"(strcase \"\\201A\" t)", "\"\x81" "A\""},
        {"(vl-string-search \"A\" \"\\201AA\")", "2"},
        {"(vl-string-search \"\\201A\" \"x\\201A\")", "1"},
        {"(vl-string-subst \"-\" \"A\" \"\\201AA\")", "\"\x81" "A-\""},
        {"(vl-string-trim \"A\" \"A\\201A\")", "\"\x81" "A\""},
        {"(vl-string-right-trim \"\\201A\" \"x\\201A\\201A\")", "\"x\""},
        // A lead byte before a byte that ends no such character (a blank, a digit) stands alone.
        {"(vl-string-search \" \" \"\\201 \")", "1"},
        {"(vl-string-search \"1\" \"\\2011\")", "1"},
    });
}

TEST(LispFunctions, AnglesAsText) {
    Interp in;
    check(in, {
        {"(angtos (/ pi 4))", "\"45\""},
        {"(angtos (/ pi 4) 0 2)", "\"45.00\""},
        {"(angtos (- (/ pi 4)) 0 1)", "\"315.0\""},  // brought into 0 to 360
        {"(angtos 1.0 1 0)", "\"57d\""},
        {"(angtos 1.0 1 2)", "\"57d18'\""},
        {"(angtos 1.0 1 4)", "\"57d17'45\\\"\""},
        {"(angtos 1.0 1 6)", "\"57d17'44.81\\\"\""},
        {"(angtos (/ pi 3) 1 4)", "\"60d0'0\\\"\""},  // rounded once: no 59'60"
        {"(angtos pi 2 2)", "\"200.00g\""},
        {"(angtos 0.5 3 4)", "\"0.5000r\""},
        {"(angtos (/ pi 4) 4 2)", "\"N 45d0' E\""},
        {"(angtos (* pi 0.75) 4 0)", "\"N 45d W\""},
        {"(angtos (* pi 1.25) 4 0)", "\"S 45d W\""},
        {"(angtos (* pi 1.75) 4 0)", "\"S 45d E\""},
        {"(angtos (/ pi 2) 4 2)", "\"N\""},
        {"(angtos 0 4 2)", "\"E\""},
        {"(angtos 1 5)", "; error: bad argument value: 5"},
        {"(angtos 1 0 -1)", "; error: bad argument value: -1"},
        {"(angtos \"1\")", "; error: bad argument type: numberp: \"1\""},
    });
}

}  // namespace
