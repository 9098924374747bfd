// The application's side of the render layer: the layer tells it which views
// will be drawn (the application submits their objects then), and the scene
// render nodes tell it around each node and bucket they draw.
#pragma once

class fFragmentView;
class fFragmentNode;
class fFragmentBucket;

class fFragmentRenderObserver {
 public:
  virtual ~fFragmentRenderObserver() = default;
  virtual void ViewDrawn(fFragmentView* view) = 0;
  virtual void NodeBegin(fFragmentNode* node) = 0;
  virtual void NodeEnd(fFragmentNode* node) = 0;
  virtual void BucketBegin(fFragmentBucket* bucket) = 0;
  virtual void BucketEnd(fFragmentBucket* bucket) = 0;
};
