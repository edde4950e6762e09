(defun c:tag (/ e)
  (setq e (entlast))
  (prop-setvar e "Width" 2.5)
  (princ))
