// The application-state selector: one id (0-18) names the mode that exists
// now. A request is carried out by Step at the start of the next frame:
// the current mode is deleted and the new id's mode is made through the game
// manager. An id that cannot be entered leaves the request pending, so it is
// retried (with every sound stopped) on every frame and later requests are
// refused meanwhile.
#pragma once
#include <cstdint>

class AppState {
 public:
  static constexpr int32_t kNoId = -1;

  explicit AppState(int32_t requestedId);
  virtual ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The live application state, null when there is none.
  static AppState* Get();

  virtual int32_t GetCurrent() const { return m_currentId; }
  virtual bool Request(int32_t id);
  virtual bool RequestLogo() { return Request(12); }
  virtual bool RequestWith(int32_t value, int32_t id);
  virtual bool RequestPause(int32_t value);
  virtual bool AdvanceToNext();
  virtual int32_t IsPaused() const;
  virtual bool IsFrontEndLoaded() const { return m_frontEndLoaded; }

  void Step();
  void SetFrontEndLoaded(bool loaded) { m_frontEndLoaded = loaded; }
  bool IsRequestPending() const { return m_requestPending; }
  int32_t RequestedId() const { return m_requestedId; }
  int32_t ExtraValue() const { return m_extraValue; }

  // The successor of an id; -1 when it has none.
  static int32_t Successor(int32_t id);

 private:
  bool EnterState(int32_t id);

  int32_t m_currentId = kNoId;
  int32_t m_requestedId = kNoId;
  bool m_requestPending = false;
  int32_t m_pauseRequest = -1;
  int32_t m_extraValue = 0;
  bool m_frontEndLoaded = false;
};

AppState* CreateAppState(int32_t requestedId);
