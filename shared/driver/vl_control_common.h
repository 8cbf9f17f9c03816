/*
 * Gives the controls one property table to register and to search for names, and builds the
 * global-scope addresses they report as changed.
 */
#pragma once
// Rows and helpers that the three control classes share (internal to the framework).

#include "shared/driver/vl_audio_object.h"

// Size 0 marks a list; the data source control answers the owned-objects row with no ids.
inline constexpr vl_property_row_t vl_control_rows[] = {
    {kAudioObjectPropertyBaseClass, 4, false, "kAudioObjectPropertyBaseClass"},
    {kAudioObjectPropertyClass, 4, false, "kAudioObjectPropertyClass"},
    {kAudioObjectPropertyOwner, 4, false, "kAudioObjectPropertyOwner"},
    {kAudioObjectPropertyOwnedObjects, 0, false, "kAudioObjectPropertyOwnedObjects"},
    {kAudioControlPropertyScope, 4, false, "kAudioControlPropertyScope"},
    {kAudioControlPropertyElement, 4, false, "kAudioControlPropertyElement"},
};

inline constexpr AudioObjectPropertyAddress vl_glob(uint32_t sel) { return {sel, kAudioObjectPropertyScopeGlobal, 0}; }
