// placeholder so that the folder builds; replaced by its own sources
