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

resbuf* readPropertyStrings(const ads_name ent, const char* app);
int getPropertyValue(const ads_name ent, const char* app, const char* name, TextBuffer& value);
int putPropertyString(resbuf* chain, const char* name, const char* value);
resbuf* newPropertyString(const char* name, const char* value);
int setPropertyValue(const ads_name ent, const char* app, const char* name, const char* value);
int setPropertyInt(const ads_name ent, const char* app, const char* name, int32_t value);
int setPropertyReal(const ads_name ent, const char* app, const char* name, double value);
int setPropertyPoint(const ads_name ent, const char* app, const char* name, PointValue value);
// Takes the chain over on every path.
int writePropertyStrings(const ads_name ent, const char* app, resbuf* chain);
resbuf* propertyStringsToPairs(const resbuf* chain);
// Null with *refused set when a pair would make a property string longer than 255 characters.
resbuf* pairsToPropertyStrings(const resbuf* pairs, bool* refused = nullptr);
int returnPropertyList(const ads_name ent, const char* app);
int splitAtSeparator(TextBuffer& text, const char* separator, TextBuffer& name);
resbuf* parseCommaList(const char* text);
int parsePoint(const char* text, ads_point point);

// Selection by property and copying.
int selectWithProperties(const char* type, const char* app, ads_name ss);
int copyPropertiesToSet(const ads_name source, const char* app, const ads_name ss);

}  // namespace kestavor

#endif
