// The annotated std::mutex lives at platform rank, so that every layer shares it.
#pragma once

#include "platform/annotations/annotated_mutex.h"
