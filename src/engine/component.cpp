#include "engine/component.h"

#include <algorithm>

namespace sw {

TComponent::TComponent(TComponent* owner) : m_owner(owner)
{
    if (m_owner)
        m_owner->m_components.push_back(this);
}

TComponent::~TComponent()
{
    // Owned components go last-created first; each is unhooked before it is
    // destroyed so that it does not look for itself in this list.
    while (!m_components.empty()) {
        TComponent* child = m_components.back();
        m_components.pop_back();
        child->m_owner = nullptr;
        delete child;
    }
    if (m_owner) {
        auto& siblings = m_owner->m_components;
        siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    }
}

} // namespace sw
