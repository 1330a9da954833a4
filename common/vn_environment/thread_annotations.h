// The lock annotations live at platform rank, so that every layer shares them.
#pragma once

#include "platform/annotations/thread_annotations.h"
