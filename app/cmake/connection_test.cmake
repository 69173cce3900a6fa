# Connection test and results: the test's records and their JSON, grades and scores, verdict and
# trends, the history file and the hero experiment.
lanternwick_area(lanternwick_connection_test
  SOURCES
    app/models/bufferbloat_grade.cpp
    app/models/connection_test_exception.cpp
    app/models/connection_test_models.cpp
    app/models/connection_test_progress.cpp
    app/models/connection_verdict.cpp
    app/models/latency_localization_result.cpp
    app/models/latency_profile.cpp
    app/models/network_health_score.cpp
    app/models/speed_test_hero_experiment.cpp
    app/services/connection_history_store.cpp
    app/services/speed_test_hero_store.cpp
  LIBS lanternwick_core lanternwick_l10n nlohmann_json::nlohmann_json Qt6::Core QCoro6::Core)
