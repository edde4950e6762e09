; Two entities whose properties only one row per property can carry: a name twice, texts
; without "=", an empty value, commas, quotes, a line break, Korean text and formula-like values.
(entmake '((0 . "LINE") (8 . "0") (10 0.0 0.0 0.0) (11 10.0 0.0 0.0)))
(setq a (entlast))
(prop-setlist a (list (list "Width" "2.5") (list "Note" "a, \"b\"\nline 2") (list "City" "서울")
                      (list "Width" "again") (list "Formula" "=1+2")))
(entmake '((0 . "CIRCLE") (8 . "WALLS") (10 1.0 1.0 0.0) (40 . 2.0)))
(setq b (entlast))
(entmod (list (cons -1 b) (list -3 (list "Kestavor" (cons 1000 "no equals") (cons 1000 "Zone=")
                                         (cons 1000 "Offset=-3") (cons 1000 "@home")))))
(setq all (list a b))
