; a comment
(+ 1 ;| inline |; 2)
;| open