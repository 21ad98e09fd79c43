// The Media Foundation services the system calls.
#pragma once

#include "mf/bytestream.h"
