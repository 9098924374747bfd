// The models side's list of model-data listeners: objects told, in list
// order, about each skeleton (frAnimHierarchyData) of model data being
// released, before its memory goes. The animation module keeps one to drop
// the channel mappings it made for that skeleton.
#pragma once

struct frAnimHierarchyData;

class frModelDataListener {
 public:
  virtual ~frModelDataListener() = default;
  virtual void OnHierarchyReleased(frAnimHierarchyData* hierarchy) = 0;

  // Intrusive links; a listener is in at most one list.
  frModelDataListener* m_next = nullptr;
  frModelDataListener* m_previous = nullptr;
};

// Links at the tail; a listener already in the list stays where it is.
void AddModelDataListener(frModelDataListener* listener);
// Unlinks; a listener not in the list is ignored.
void RemoveModelDataListener(frModelDataListener* listener);
// Called by model-data release for each skeleton, before it is freed.
void frModelNotifyHierarchyReleased(frAnimHierarchyData* hierarchy);
