// Reference counting of the OpenGL device's objects: the software device's
// rules (d3d9Object.h) over this device's class.
#pragma once
#include "platform/d3d9/d3d9Object.h"

class glDevice;
using glCounted = d3d9CountedOf<glDevice>;
template <class Interface, class Base = glCounted>
using glRef = d3d9RefOf<Interface, Base>;
