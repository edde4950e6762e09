// The KESTAVOR command: picks one entity, shows its properties in the property dialog and, when
// the user accepts, writes the edited list back as the entity's complete set of properties.
#include "framework/arxhost.h"
#include "framework/handlers.h"
#include "props/properties.h"
#include "rblist/resbuf_list.h"

#include <WynAppDlg.h>
#include <WynCtrl.h>

#include <cstring>

namespace kestavor {
namespace {

// What the dialog returns when the user accepted the edits.
constexpr int kAccepted = 1;

// Fills params from the entity's property strings, each split at its first "=" into name and
// value. False when the properties could not be read, or one could not be read whole or did not
// reach the list: the dialog must not open then, since accepting it would drop or cut a stored
// property. The user is told in one line why no dialog opened.
bool loadParameters(const ads_name ent, WynParamList& params) {
    resbuf* strings = nullptr;
    if (readPropertyStrings(ent, kAppName, &strings) != RTNORM) {
        acutPrintf("\nerror: the properties of the entity cannot be read\n");
        return false;
    }
    ResbufList chain;
    chain.attach(strings);
    TextBuffer text;
    TextBuffer value;
    TextBuffer name;
    bool complete = true;
    const int n = chain.count();
    for (int i = 0; i < n && complete; ++i) {
        text[0] = '\0';
        if (chain.getText(i, text) != RTNORM) {
            // Stored by another program: too long for the dialog's 255 characters.
            acutPrintf("\nerror: property %d of the entity is longer than 255 characters; it "
                       "cannot be edited here\n",
                       i + 1);
            complete = false;
            break;
        }
        std::memcpy(value, text, sizeof value);
        splitAtSeparator(value, "=", name);
        params.addParam(name, value);
    }
    // Every parameter must be in the list: an item below n, none at n.
    if (complete && n > 0) {
        complete = params.getAt(n - 1) != nullptr && params.getAt(n) == nullptr;
        if (!complete) acutPrintf("\nerror: the properties of the entity cannot be listed\n");
    }
    // No chain is held while the dialog is open.
    chain.release();
    return complete;
}

// Builds the new property-string chain from the accepted list and writes it. The entity's
// properties are afterwards exactly the list, in its order; an empty list leaves none.
void storeParameters(const ads_name ent, WynParamList& params) {
    ResbufList chain;
    TextBuffer text;
    for (int i = 0; params.getAt(i) != nullptr; ++i) {
        text[0] = '\0';
        params.getParamStr(i, text);
        if (chain.appendText(text, 1000) == nullptr) {
            // A record the host could not make would drop a property: write nothing.
            chain.release();
            return;
        }
    }
    // Takes the chain over on every path; a refused write leaves the entity as it was.
    writePropertyStrings(ent, kAppName, chain.head());
}

int runCommand() {
    WynParamList params;
    ads_name ent = {0, 0};
    ads_point pick = {0, 0, 0};
    if (acedEntSel("\nSelect entity: ", ent, pick) != RTNORM) return RTERROR;

    if (loadParameters(ent, params) &&
        WynDlgAppKestavor(adsw_acadMainWnd(), &params) == kAccepted)
        storeParameters(ent, params);

    params.removeData();
    return RTNORM;
}

}  // namespace

int kestavorCommand() {
    try {
        return runCommand();
    } catch (...) {
        // Nothing crosses into the host; the list was destroyed on the way out.
        return RTERROR;
    }
}

}  // namespace kestavor
