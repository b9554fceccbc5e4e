// A low module that reaches up to the start-up code: the layer check must refuse it.
#pragma once

#include "net/bytes.hpp"
#include "startup/lib.hpp"
