(setq a 1)
(setq city "Zürich")
