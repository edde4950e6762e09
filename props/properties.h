// The property store: properties of an entity as group-1000 strings name=value in the entity's
// extended data under one application name. Stateless; every operation reads the entity afresh.
#ifndef KESTAVOR_PROPS_PROPERTIES_H
#define KESTAVOR_PROPS_PROPERTIES_H

#include "framework/arxhost.h"
#include "rblist/point_value.h"
#include "rblist/resbuf_list.h"

#include <cstdint>

namespace kestavor {

// The application name every caller passes.
extern const char kAppName[];

// The entity's property strings as a new chain of group-1000 records in stored order; null when
// it has none or cannot be read. The caller owns the chain.
resbuf* readPropertyStrings(const ads_name ent, const char* app);
// The same, telling the two apart: RTNORM with the chain (null when the entity has none), or
// RTERROR with null when the entity cannot be read or a record cannot be made. Whoever writes
// back what it read uses this form, so that an unread set is never written over.
int readPropertyStrings(const ads_name ent, const char* app, resbuf** chain);
// RTERROR when the property is missing, or when its stored value is longer than 255 characters
// (a text put there by another program), with the empty text in value.
int getPropertyValue(const ads_name ent, const char* app, const char* name, TextBuffer& value);
// "name=value" into buffer; false, with nothing cut, when it would be longer than 255
// characters: a cut value stored is a value lost.
bool formatPropertyString(TextBuffer& buffer, const char* name, const char* value);
// A property string name=value longer than 255 characters is refused, never stored cut:
// putPropertyString gives RTERROR with the chain unchanged, newPropertyString null.
int putPropertyString(resbuf* chain, const char* name, const char* value);
resbuf* newPropertyString(const char* name, const char* value);
// RTNORM once written; RTERROR when the entity cannot be read or the host refuses the change.
int setPropertyValue(const ads_name ent, const char* app, const char* name, const char* value);
int setPropertyInt(const ads_name ent, const char* app, const char* name, int32_t value);
int setPropertyReal(const ads_name ent, const char* app, const char* name, double value);
int setPropertyPoint(const ads_name ent, const char* app, const char* name, PointValue value);
// Takes the chain over on every path.
int writePropertyStrings(const ads_name ent, const char* app, resbuf* chain);
// True for the empty list (), as RTLB followed by RTLE.
bool isEmptyList(const resbuf* r);
// Null when a record cannot be made: a list short of a property is never handed out.
resbuf* propertyStringsToPairs(const resbuf* chain);
// Null when the chain cannot be made, never a chain short of a pair. *refused tells why: set
// when a pair would make a property string longer than 255 characters, clear when the host
// allocated nothing.
resbuf* pairsToPropertyStrings(const resbuf* pairs, bool* refused = nullptr);
// RTNORM once the pair list (nil for no properties) is the LISP result; RTERROR, with no result
// handed over, when the entity cannot be read or the list cannot be made.
int returnPropertyList(const ads_name ent, const char* app);
int splitAtSeparator(TextBuffer& text, const char* separator, TextBuffer& name);
// Null for a text of more than 255 characters: it is refused, not read in part.
resbuf* parseCommaList(const char* text);
int parsePoint(const char* text, ads_point point);

// Selection by property and copying. selectWithProperties writes ss only with RTNORM; a set it
// made that holds nothing is freed.
int selectWithProperties(const char* type, const char* app, ads_name ss);
int copyPropertiesToSet(const ads_name source, const char* app, const ads_name ss);

}  // namespace kestavor

#endif
