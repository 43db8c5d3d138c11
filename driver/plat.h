// The platform interfaces the shared driver library calls.
#pragma once

#include "platform/com.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/oleauto.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/wintypes.h"

