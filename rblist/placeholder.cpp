// placeholder so that the folder builds until its sources land
