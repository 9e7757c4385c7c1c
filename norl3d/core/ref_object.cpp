/*
 * Ends an object's life through its virtual destructor, whatever its type.
 */
#include "norl3d/core/ref_object.h"

namespace norl3d {

void RefObject::destroy() const { delete this; }

}  // namespace norl3d
