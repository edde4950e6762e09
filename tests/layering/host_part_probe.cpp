// A file of one host part that includes another part's private header; it must not compile.
#include PROBE_HEADER
