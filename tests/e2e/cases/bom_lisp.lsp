(setq from-lisp "loaded")
