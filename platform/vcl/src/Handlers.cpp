/*
 * Quiet walks the owner chain and answers true if any link has csDestroying.
 */
#include "Handlers.h"

namespace vcl_detail {

bool Quiet(const TComponent* Component) {
  for (const TComponent* c = Component; c; c = c->GetOwner())
    if (c->GetComponentState().Contains(csDestroying)) return true;
  return false;
}

}  // namespace vcl_detail
