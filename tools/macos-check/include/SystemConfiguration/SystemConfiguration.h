// The SystemConfiguration call the platform layer makes, as Apple's SDK declares it: the
// macos-check build's stand-in.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

extern "C" {

typedef const struct __SCDynamicStore* SCDynamicStoreRef;

// The proxy dictionary of the current network settings; the caller releases it.
CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);

}  // extern "C"
