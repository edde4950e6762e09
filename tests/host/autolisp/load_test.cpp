// load reads a LISP file as the CAD program does: in the drawing's code page, or as UTF-8 when the
// file's code and strings are valid UTF-8; comments are never converted or checked.
#include "autolisp/builtins.h"
#include "khost/autolisp.h"
#include "khost/host.h"
#include "lisp_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using khost::lisp::Interp;
using khost::lisp::lispFileText;
using lisptest::run;

TEST(LispFileText, CommentsAreNeverConvertedAndStringsFollowTheFilesEncoding) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* codePage;
        std::string text;  // what the reader gets
    };
    const Case cases[] = {
        {"ASCII as it is", "(setq a 1) ; note\n", "ANSI_949", "(setq a 1) ; note\n"},
        {"a byte-order mark skipped", "\xEF\xBB\xBF(setq a 1)", "ANSI_949", "(setq a 1)"},
        {"cp1252 in a comment only", "; caf\xE9\n(setq a 1)", "ANSI_949", "; caf\xE9\n(setq a 1)"},
        {"UTF-8 in a block comment only", "(setq a ;| \xC3\xA9 |; 1)", "ANSI_949", "(setq a ;| \xC3\xA9 |; 1)"},
        {"a UTF-8 string in the code page", "(setq s \"\xEA\xB0\x80\")", "ANSI_949", "(setq s \"\xB0\xA1\")"},
        {"a UTF-8 string with a mark", "\xEF\xBB\xBF(setq s \"caf\xC3\xA9\")", "ANSI_1252", "(setq s \"caf\xE9\")"},
        {"a character the code page lacks", "(setq s \"Z\xC3\xBC\")", "ANSI_949", "(setq s \"Z\\\\U+00FC\")"},
        {"escapes beside UTF-8 kept", "(setq s \"\\\"\xC3\xA9\\n\")", "ANSI_1252", "(setq s \"\\\"\xE9\\n\")"},
        {"a code-page file as it is", "; \xE9t\xE9\n(setq s \"\xB0\xA1\")", "ANSI_949", "; \xE9t\xE9\n(setq s \"\xB0\xA1\")"},
        // A UTF-8 file whose comment holds a byte that is no UTF-8: the comment is not checked.
        {"UTF-8 code, a stray byte in a comment", "(setq s \"\xC3\xA9\") ; \xE9\n", "ANSI_1252",
         "(setq s \"\xE9\") ; \xE9\n"},
        {"a quote inside a comment opens no string", "; \"\n(setq s \"\xC3\xA9\")", "ANSI_1252",
         "; \"\n(setq s \"\xE9\")"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto text = lispFileText(c.bytes, c.codePage, &error);
        ASSERT_TRUE(text) << c.what << ": " << error;
        EXPECT_EQ(*text, c.text) << c.what;
    }
}

class LispLoad : public ::testing::Test {
protected:
    void SetUp() override { khost::host().reset(); }
    void TearDown() override { khost::host().reset(); }

    // A drawing of the code page, and load reading `file` for every name.
    void serve(const std::string& codePage, std::string file) {
        khost::host().newDrawing().codePage = codePage;
        in.setFileReader([file](const std::string&, std::string*) -> std::optional<std::string> { return file; });
    }

    Interp in;
};

TEST_F(LispLoad, AFileWithOtherTextInItsCommentsLoads) {
    // A cp1252 e-acute in a comment, in a Korean drawing: as the CAD program, nothing is refused.
    serve("ANSI_949", ";;; Fonctions de caf\xE9\n(defun f () \"ok\")\n");
    EXPECT_EQ(run(in, "(load \"lib\")"), "F");
    EXPECT_EQ(run(in, "(f)"), "\"ok\"");
}

TEST_F(LispLoad, AUtf8FilesStringsComeInTheDrawingsCodePage) {
    serve("ANSI_949", "\xEF\xBB\xBF; \xED\x95\x9C\xEA\xB8\x80 \xC3\xA9\n(setq s \"\xEA\xB0\x80\xEB\x82\x98\")\n");
    EXPECT_EQ(run(in, "(load \"lib\")"), "\"\xB0\xA1\xB3\xAA\"");
    EXPECT_EQ(run(in, "(strlen s)"), "4");
}

TEST_F(LispLoad, AnErrorInTheFileStillNamesWhatFailed) {
    serve("ANSI_1252", "(setq s \"caf\xC3\xA9\")\n(car 5)\n");
    EXPECT_EQ(run(in, "(load \"lib\")"), "; error: bad argument type: consp 5");
    EXPECT_EQ(run(in, "s"), "\"caf\xE9\"");
}

}  // namespace
