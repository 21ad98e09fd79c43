// The Media Foundation services the system calls.
#pragma once

#include "mf/errors.h"
#include "mf/attributes.h"
#include "mf/async.h"
#include "mf/events.h"
#include "dshow/media_types.h"
#include "mf/media_type.h"
#include "mf/descriptors.h"
#include "mf/sample.h"
#include "mf/bytestream.h"
#include "mf/source.h"
#include "mf/metadata.h"
