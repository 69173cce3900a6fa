# Feedback: the short report with an optional screenshot that the feedback button sends.
lanternwick_area(lanternwick_feedback
  SOURCES
    app/services/feedback/feedback_service.cpp
  LIBS lanternwick_app_services lanternwick_http Qt6::Core QCoro6::Core
    nlohmann_json::nlohmann_json)
