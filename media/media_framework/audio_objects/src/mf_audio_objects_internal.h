// The audio object types share the framework's object interface; their call
// tables are declared in the public header.
#pragma once

#include "media/media_framework/audio_objects/mf_audio_objects.h"
#include "media/media_framework/mf_object.h"
