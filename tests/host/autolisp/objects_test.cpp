// The object model: objects from the application down, properties read and written through the
// entity operations with the host's refusals, methods, vlax-for, variants and safe arrays, and the
// errors with the CAD program's messages, also caught by vl-catch-all-apply.
#include "khost/autolisp.h"
#include "khost/host.h"
#include "lisp_run.h"

#include <gtest/gtest.h>

namespace {

using khost::lisp::Interp;
using lisptest::check;
using lisptest::run;

class ObjectModel : public ::testing::Test {
protected:
    void SetUp() override {
        khost::host().reset();
        khost::host().newDrawing();
        run(in,
            "(setq doc (vla-get-activedocument (vlax-get-acad-object)) ms (vla-get-modelspace doc) "
            "layers (vla-get-layers doc))");
        run(in, "(entmake '((0 . \"LINE\") (8 . \"WALLS\") (10 1.0 2.0 0.0) (11 4.0 6.0 0.0)))");
        run(in, "(setq e (entlast) l (vlax-ename->vla-object e))");
    }
    void TearDown() override { khost::host().reset(); }

    Interp in;
};

TEST_F(ObjectModel, ObjectsFromTheApplicationDown) {
    check(in, {
                  {"(type l)", "VLA-OBJECT"},
                  {"(vl-string-search \"#<VLA-OBJECT IAcadLine \" (vl-prin1-to-string l))", "0"},
                  {"(equal l (vlax-ename->vla-object e))", "T"},
                  {"(equal (vlax-vla-object->ename l) e)", "T"},
                  {"(vla-get-count ms)", "1"},
                  {"(vla-get-objectname (vla-item ms 0))", "\"AcDbLine\""},
                  {"(mapcar 'vla-get-name (list (vla-item layers 0) (vla-item layers \"walls\")))", "(\"0\" \"WALLS\")"},
                  {"(vla-get-count (vla-get-documents (vlax-get-acad-object)))", "1"},
                  {"(vla-get-name (vla-item (vla-get-layouts doc) 0))", "\"Model\""},
                  {"(vla-get-count (vla-get-paperspace doc))", "0"},
                  {"(vla-get-name (vla-item (vla-get-blocks doc) 0))", "\"*Model_Space\""},
                  {"(progn (setq n nil) (vlax-for o layers (setq n (cons (vla-get-name o) n))) n)", "(\"WALLS\" \"0\")"},
                  {"(progn (setq n 0) (vlax-map-collection ms '(lambda (o) (setq n (1+ n)))) n)", "1"},
              });
}

TEST_F(ObjectModel, PropertiesReadAndWriteThroughTheEntity) {
    check(in, {
                  {"(equal (vla-get-handle l) (cdr (assoc 5 (entget e))))", "T"},
                  {"(vla-get-layer l)", "\"WALLS\""},
                  {"(vla-get-color l)", "256"},
                  {"(vla-get-linetype l)", "\"ByLayer\""},
                  {"(vla-get-lineweight l)", "-1"},
                  {"(vla-get-visible l)", ":VLAX-TRUE"},
                  {"(vlax-safearray->list (vlax-variant-value (vla-get-startpoint l)))", "(1.0 2.0 0.0)"},
                  {"(vlax-get l 'EndPoint)", "(4.0 6.0 0.0)"},
                  {"(vlax-get-property l \"Layer\")", "\"WALLS\""},
                  {"(vla-put-endpoint l (vlax-3d-point 7 8 9))", "nil"},
                  {"(cdr (assoc 11 (entget e)))", "(7.0 8.0 9.0)"},
                  {"(vla-put-color l acRed)", "nil"},
                  {"(vlax-put-property l 'Layer \"DOORS\")", "nil"},
                  {"(vlax-put l 'Visible :vlax-false)", "nil"},
                  {"(mapcar '(lambda (c) (cdr (assoc c (entget e)))) '(8 62 60))", "(\"DOORS\" 1 1)"},
                  {"(vla-put-startpoint l '(0 0))", "nil"},
                  {"(cdr (assoc 10 (entget e)))", "(0.0 0.0 0.0)"},
                  {"(type (setq c (vla-addcircle ms (vlax-3d-point 1 1 0) 2.5)))", "VLA-OBJECT"},
                  {"(list (vla-get-objectname c) (vla-get-radius c) (vlax-get c 'Center))", "(\"AcDbCircle\" 2.5 (1.0 1.0 0.0))"},
                  {"(vla-put-radius c 4)", "nil"},
                  {"(cdr (assoc 40 (entget (entlast))))", "4.0"},
                  {"(type (setq t1 (vla-addtext ms \"Note\" (vlax-3d-point 0 0 0) 2.0)))", "VLA-OBJECT"},
                  {"(list (vla-get-textstring t1) (vla-get-height t1))", "(\"Note\" 2.0)"},
                  {"(vla-put-textstring t1 \"Other\")", "nil"},
                  {"(cdr (assoc 1 (entget (entlast))))", "\"Other\""},
                  {"(vlax-property-available-p l \"Radius\")", "nil"},
                  {"(vlax-property-available-p c \"Radius\" T)", "T"},
                  {"(vlax-property-available-p l \"Handle\" T)", "nil"},
                  {"(vlax-method-applicable-p l \"Delete\")", "T"},
                  {"(vlax-method-applicable-p layers \"Delete\")", "nil"},
              });
}

TEST_F(ObjectModel, ErrorsAreTheCadProgramsMessages) {
    check(in, {
                  {"(vla-get-radius l)", "; error: ActiveX Server returned the error: unknown name: Radius"},
                  {"(vlax-get-property l \"Bogus\")", "; error: ActiveX Server returned the error: unknown name: Bogus"},
                  {"(vlax-invoke-method l \"Explode\")", "; error: ActiveX Server returned the error: unknown name: Explode"},
                  {"(vla-put-handle l \"1F\")", "; error: ActiveX Server returned the error: Member not found"},
                  {"(vla-get-layer nil)", "; error: bad argument type: VLA-OBJECT nil"},
                  {"(vla-put-color l \"red\")", "; error: lisp value has no coercion to VARIANT with this type:  \"red\""},
                  {"(vla-item layers \"NOPE\")", "; error: Automation Error. Key not found"},
                  {"(vla-item layers 7)", "; error: Automation Error. Invalid index"},
                  {"(vlax-ename->vla-object \"x\")", "; error: bad argument type: lentityp \"x\""},
                  {"(vlax-for o l (print o))", "; error: ActiveX Server returned the error: unknown name: Item"},
                  // The host's rules hold: a text over 255 bytes, a text the code page cannot hold.
                  {"(progn (setq s \"\") (repeat 256 (setq s (strcat s \"x\"))) (vla-put-linetype l s))",
                   "; error: Automation Error. The text is longer than 255 bytes"},
                  {"(vla-put-layer l \"\\260\")", "; error: Automation Error. the text of group 8 is not valid in code page ANSI_949"},
              });
    // Caught, the error is a value with its message.
    check(in, {
                  {"(setq r (vl-catch-all-apply 'vla-get-radius (list l)))", "#<%catch-all-apply-error%>"},
                  {"(vl-catch-all-error-message r)", "\"ActiveX Server returned the error: unknown name: Radius\""},
                  {"(vl-catch-all-error-p (vl-catch-all-apply 'vla-get-layer (list l)))", "nil"},
              });
}

TEST_F(ObjectModel, ALockedLayerRefusesEveryChange) {
    check(in, {
                  {"(vla-put-lock (vla-item layers \"WALLS\") :vlax-true)", "nil"},
                  {"(cdr (assoc 70 (tblsearch \"LAYER\" \"WALLS\")))", "4"},
                  {"(vla-put-color l 3)", "; error: Automation Error. On locked layer"},
                  {"(vl-catch-all-error-message (vl-catch-all-apply 'vla-delete (list l)))", "\"Automation Error. On locked layer\""},
                  {"(vla-move l (vlax-3d-point 0 0 0) (vlax-3d-point 1 0 0))", "; error: Automation Error. On locked layer"},
                  {"(cdr (assoc 10 (entget e)))", "(1.0 2.0 0.0)"},
                  {"(vla-put-lock (vla-item layers \"WALLS\") :vlax-false)", "nil"},
                  {"(vla-move l (vlax-3d-point 0 0 0) (vlax-3d-point 1 0 0))", "nil"},
                  {"(cdr (assoc 10 (entget e)))", "(2.0 2.0 0.0)"},
                  {"(vla-delete l)", "nil"},
                  {"(list (entget e) (vlax-erased-p l))", "(nil T)"},
                  {"(vla-get-layer l)", "; error: Automation Error. Object was erased"},
              });
}

TEST_F(ObjectModel, LayersAndTheUndoMarks) {
    check(in, {
                  {"(vla-get-name (setq n (vla-add layers \"NEW\")))", "\"NEW\""},
                  {"(equal n (vla-add layers \"new\"))", "T"},
                  {"(vla-put-color n 5)", "nil"},
                  {"(vla-put-layeron n :vlax-false)", "nil"},
                  {"(vla-put-freeze n :vlax-true)", "nil"},
                  {"(mapcar '(lambda (c) (cdr (assoc c (tblsearch \"LAYER\" \"NEW\")))) '(62 70))", "(-5 1)"},
                  {"(list (vla-get-color n) (vla-get-layeron n) (vla-get-freeze n) (vla-get-lock n))",
                   "(5 :VLAX-FALSE :VLAX-TRUE :VLAX-FALSE)"},
                  {"(vla-put-freeze (vla-get-activelayer doc) :vlax-true)", "; error: Automation Error. Invalid layer"},
                  {"(vla-put-activelayer doc (vla-item layers \"WALLS\"))", "nil"},
                  {"(getvar \"CLAYER\")", "\"WALLS\""},
                  {"(vla-add layers \"a<b\")", "; error: Automation Error. Invalid input"},
              });
    // StartUndoMark and EndUndoMark group what lies between them into one step.
    khost::UndoLog& log = khost::host().current().undo();
    log.beginStep("GROUP");
    run(in, "(vla-startundomark doc)");
    run(in, "(vla-put-color l 1)");
    run(in, "(vla-put-layer l \"DOORS\")");
    run(in, "(vla-endundomark doc)");
    log.endStep();
    EXPECT_EQ(log.back(1).names, std::vector<std::string>{"GROUP"});
    EXPECT_EQ(run(in, "(mapcar '(lambda (c) (cdr (assoc c (entget e)))) '(8 62))"), "(\"WALLS\" nil)");
}

TEST_F(ObjectModel, ExtendedDataAndSafeArrays) {
    check(in, {
                  {"(regapp \"APP\")", "\"APP\""},
                  {"(setq ty (vlax-make-safearray vlax-vbInteger '(0 . 2)))", "#<safearray...>"},
                  {"(setq va (vlax-make-safearray vlax-vbVariant '(0 . 2)))", "#<safearray...>"},
                  {"(vlax-safearray-fill ty '(1001 1000 1070))", "#<safearray...>"},
                  {"(vlax-safearray-fill va '(\"APP\" \"hello\" 7))", "#<safearray...>"},
                  {"(vla-setxdata l ty va)", "nil"},
                  {"(cdr (assoc -3 (entget e '(\"APP\"))))", "((\"APP\" (1000 . \"hello\") (1070 . 7)))"},
                  {"(vla-getxdata l \"APP\" 'types 'values)", "nil"},
                  {"(vlax-safearray->list types)", "(1001 1000 1070)"},
                  {"(mapcar 'vlax-variant-value (vlax-safearray->list values))", "(\"APP\" \"hello\" 7)"},
                  {"(progn (vla-getxdata l \"NONE\" 'types 'values) types)", "nil"},
                  {"(vla-setxdata l ty (vlax-safearray-fill (vlax-make-safearray vlax-vbVariant '(0 . 2)) '(\"NOAPP\" \"x\" 1)))",
                   "; error: Automation Error. application NOAPP is not registered in the drawing"},
                  {"(vlax-safearray-fill ty '(1 2 3 4))", "; error: too many elements: (1 2 3 4)"},
                  {"(vlax-safearray-fill (vlax-make-safearray vlax-vbDouble '(1 . 2)) '(\"a\"))",
                   "; error: lisp value has no coercion to VARIANT with this type:  \"a\""},
                  {"(vlax-safearray-get-element (vlax-safearray-fill (vlax-make-safearray vlax-vbDouble '(1 . 2)) '(5 6)) 2)", "6.0"},
                  {"(vlax-variant-type (vlax-3d-point 1 2))", "8197"},
                  {"(vlax-variant-value (vlax-make-variant \"abc\"))", "\"abc\""},
                  {"(vlax-variant-value 5)", "; error: bad argument type: variantp 5"},
              });
}

}  // namespace
