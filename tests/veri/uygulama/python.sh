#!/bin/sh
# uyg-bir.example: NORVIKANT Panel üretir, elle düzenlemeyin.
python app.py
