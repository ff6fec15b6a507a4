// The whole platform layer in one include, for units that use several parts.
#pragma once

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/device_io.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/io_counters.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/win_types.h"
#include "platform/window.h"
